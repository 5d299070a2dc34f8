// The modal configuration dialog: server address, port, password, delayed start and the
// device table, the table edited in place in the device list.
//
// Lifecycle: Configure creates the dialog afresh, shows it modally on the GUI thread with no
// owner, and destroys it before returning, whatever happened. The dialog edits a copy of the
// configuration and hands it back only when the user closes it with OK, the settings and the
// table together; after Cancel, Esc and the close box it hands back nothing. Its handlers never let
// an error escape into Qt's event dispatch: a step that cannot be done is left undone.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "model/DeviceTable.h"
#include "model/PluginConfiguration.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CellEditListView;
class FocusFrameStyle;

class frmConfig : public QDialog {
    Q_OBJECT
  public:
    // Shows the dialog modally on a copy of current and returns when it has closed: the
    // edited configuration after OK, nothing after Cancel, Esc or the close box (or when
    // there is no QApplication to show a dialog with). current is read only before the dialog
    // shows, so the caller's values may change while it is open.
    static std::optional<PluginConfiguration> Configure(const PluginConfiguration& current);

    ~frmConfig() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    frmConfig();

    // Rebuilds the list from Devices; selects `position` (counted from 1) or, without it, the
    // position selected before (1 for an empty list).
    void RefreshList(std::optional<int> position = std::nullopt);
    // The device index named by the selected item's key; none when nothing is selected or the
    // key names no device.
    std::optional<std::int32_t> SelectedDevice() const;

    void cmdAdd_Click();
    void cmdDel_Click();
    void cmdOk_Click();
    void lvDevices_CellActivated(int position, int button, int shift);
    void lvDevices_TextEditCommitted(const QString& oldText, const QString& newText);
    void lvDevices_ChoiceCommitted(const QString& oldText, const QString& newText);
    void lvDevices_SpinDown();
    void lvDevices_SpinUp();
    void Step(int delta);

    // Declared first so that it outlives the controls drawn with it (the destructor deletes
    // them before the members go).
    std::unique_ptr<FocusFrameStyle> focusStyle_;

    DeviceTable Devices;    // the working copy every action edits
    bool Cancelled = true;  // True unless closed with OK
    std::int32_t acceptedPort_ = 0;

    QLabel* Label5;
    QLineEdit* txtServer;
    QLabel* Label1;
    QLineEdit* txtPort;
    QLabel* Label2;
    QLineEdit* txtPassword;
    QCheckBox* chkDelayedStart;
    CellEditListView* lvDevices;
    QPushButton* cmdAdd;
    QPushButton* cmdDel;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
};
