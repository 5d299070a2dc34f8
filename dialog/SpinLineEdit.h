// The spin editor of the device list: a one-line text editor with a down and an up button at
// its right end. The buttons (and the Down/Up arrow keys) only report SpinDown/SpinUp; they
// never change the text themselves: whoever opened the editor decides what a step does.
//
// Ownership: created by the list's delegate as a cell editor, owned (and deleted) by the view;
// the buttons are its children and take no focus, so clicking them keeps the edit open.
#pragma once

#include <QLineEdit>

class QToolButton;

class SpinLineEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit SpinLineEdit(QWidget* parent = nullptr);

    QToolButton* DownButton() const { return down_; }
    QToolButton* UpButton() const { return up_; }

  signals:
    void SpinDown();
    void SpinUp();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QToolButton* down_;
    QToolButton* up_;
};
