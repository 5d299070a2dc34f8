// Drives the modal configuration dialog from a test: Configure runs for real (its own modal
// loop), and the test's interaction runs inside that loop once the dialog is shown.
//
// Ownership: plain helpers; the dialog belongs to Configure and is gone when RunConfigure
// returns, so pointers handed to the interaction are valid only inside it.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "model/DeviceTable.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const VarnellDevice& device, std::ostream* os);

class QComboBox;
class QDialog;
class QHeaderView;
class CellEditListView;

// The five values Configure edits.
struct ConfigValues {
    QString Server;
    std::int32_t Port = 0;
    QString Password;
    bool DelayedStart = false;
    DeviceTable Devices;

    friend bool operator==(const ConfigValues&, const ConfigValues&) = default;
};

VarnellDevice MakeDevice(const QString& name, std::int32_t groupAddress, std::int32_t type,
                         std::int32_t channel, std::int32_t lastSendVal);

// "server", 7003, "secret", True and three devices (lamp, fan, desk) with LastSendVal set.
ConfigValues SampleValues();

// A text of `length` characters, no two neighbours alike, so that any cut or change shows.
QString LongText(int length, QChar first = QLatin1Char('a'));

// Runs frmConfig::Configure on `values`; `interact` gets the shown dialog. An interaction that
// leaves the dialog open is reported as a failure and the dialog is cancelled.
// Returns false when the dialog never showed.
bool RunConfigure(ConfigValues& values, const std::function<void(QDialog*)>& interact);

template <typename T>
T* Control(QWidget* dialog, const char* name) {
    return dialog ? dialog->findChild<T*>(QLatin1String(name)) : nullptr;
}

CellEditListView* DeviceList(QDialog* dialog);

// The four texts of the row at position (counted from 1).
QStringList RowTexts(CellEditListView* list, int position);

// A double-click with the left button at a point of the widget.
void DoubleClickAt(QWidget* widget, QPoint at);

// Opens the editor of a cell by double-clicking it; returns the editor (nullptr if none).
QWidget* DoubleClickCell(CellEditListView* list, int position, int column);

// Replaces the text of the focused line editor and presses Enter; waits for it to close.
bool TypeAndEnter(QWidget* editor, const QString& text);

// Clicks a control with the left mouse button.
void Click(QWidget* widget);

// Replaces the text of a line edit by typing.
void Retype(QWidget* lineEdit, const QString& text);

// Whether the header, with its sort indicator on `column`, draws that column's caption whole
// and clear of the indicator (text width plus indicator within the section).
::testing::AssertionResult CaptionFitsBesideSortIndicator(QHeaderView* head, int column);

// Whether a drop-down editor is at least as large as it asks to be and its text field holds
// each of its choices whole.
::testing::AssertionResult ChoiceEditorShowsItsTextsWhole(QComboBox* combo);
