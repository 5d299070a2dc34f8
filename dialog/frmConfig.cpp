#include "dialog/frmConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>
#include <cmath>

#include "dialog/ButtonPictures.h"
#include "dialog/CellEditListView.h"
#include "dialog/DialogFonts.h"
#include "dialog/FixedFrameHints.h"
#include "dialog/FocusFrameStyle.h"
#include "dialog/TextLength.h"
#include "dialog/Twips.h"
#include "model/GroupAddressText.h"
#include "model/NumericText.h"
#include "model/PluginError.h"
#include "model/ReadLeadingNumber.h"

namespace {

// Runs an event handler so that nothing escapes into Qt's event dispatch: a table operation
// that cannot be done (PluginError) leaves the step undone and the dialog running.
template <typename Handler>
void Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const PluginError&) {
    }
}

template <typename Widget>
Widget* Place(Widget* widget, const char* name, double left, double top, double width,
              double height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(TwipsRect(left, top, width, height));
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* MakeTextBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    LiftLengthLimit(box);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    // No button is the dialog's default: Enter in a text box presses nothing. A focused button
    // still answers Enter (keyPressEvent) as well as Space.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPushButton* MakePictureButton(QWidget* parent, const QPixmap& picture, const QString& access) {
    QPushButton* button = MakeButton(parent, QString());
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(kButtonPictureSize, kButtonPictureSize));
    button->setAccessibleName(access);
    return button;
}

QString TypeText(std::int32_t type) {
    if (type == typeDimmer)
        return QStringLiteral("Dimmer");
    if (type == typeSwitch)
        return QStringLiteral("Switch");
    return {};
}

}  // namespace

frmConfig::frmConfig()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      focusStyle_(std::make_unique<FocusFrameStyle>()) {
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Varnell configuration"));
    setFont(DialogFont());
    setFixedSize(TwipsToPixels(6495), TwipsToPixels(3855));

    Label5 =
        Place(MakeLabel(this, QStringLiteral("Varnell adress:")), "Label5", 120, 150, 1575, 255);
    txtServer = Place(MakeTextBox(this), "txtServer", 1680, 120, 3375, 285);
    Label1 = Place(MakeLabel(this, QStringLiteral("Port:")), "Label1", 5280, 150, 495, 255);
    txtPort = Place(MakeTextBox(this), "txtPort", 5760, 120, 615, 285);
    txtPort->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2 = Place(MakeLabel(this, QStringLiteral("Password:")), "Label2", 120, 510, 1575, 255);
    txtPassword = Place(MakeTextBox(this), "txtPassword", 1680, 480, 1455, 285);
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));  // "*"
    chkDelayedStart =
        Place(new QCheckBox(QStringLiteral("Delayed start (suppress first seconds)"), this),
              "chkDelayedStart", 3360, 500, 3015, 255);
    // Laid out for MS Sans Serif: with a wider stand-in the caption is set smaller to fit.
    ShrinkToFit(chkDelayedStart);
    lvDevices = Place(new CellEditListView(this), "lvDevices", 120, 840, 6255, 2415);
    cmdAdd = Place(MakePictureButton(this, AddPicture(), QStringLiteral("Add device")), "cmdAdd",
                   120, 3360, 375, 375);
    cmdDel = Place(MakePictureButton(this, DeletePicture(), QStringLiteral("Delete device")),
                   "cmdDel", 600, 3360, 375, 375);
    cmdOk = Place(MakeButton(this, QStringLiteral("OK")), "cmdOk", 4080, 3360, 1095, 375);
    cmdCancel =
        Place(MakeButton(this, QStringLiteral("Cancel")), "cmdCancel", 5280, 3360, 1095, 375);

    // A keyboard user sees where the focus is from the moment the dialog opens.
    for (QWidget* control : std::initializer_list<QWidget*>{cmdOk, cmdCancel, cmdAdd, cmdDel,
                                                            chkDelayedStart, lvDevices}) {
        control->setStyle(focusStyle_.get());
    }

    // The focus order: OK, Cancel, server, port, password, Delete, Add, list, delayed start.
    QWidget* order[] = {cmdOk,  cmdCancel, txtServer, txtPort,        txtPassword,
                        cmdDel, cmdAdd,    lvDevices, chkDelayedStart};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    lvDevices->AddColumn(QStringLiteral("Device name"), 2505.26);
    lvDevices->AddColumn(QStringLiteral("Group address"), 1260.284);
    lvDevices->AddColumn(QStringLiteral("Type"), 975.1182);
    lvDevices->AddColumn(QStringLiteral("DMX channel"), 1200.189);
    // The widths were laid out for Verdana and a header without sort arrows; where a caption
    // and its arrow do not fit, the column grows at the expense of the device name's.
    lvDevices->FitCaptions(0);

    connect(cmdOk, &QPushButton::clicked, this, [this] { Guarded([this] { cmdOk_Click(); }); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfig::reject);
    connect(cmdAdd, &QPushButton::clicked, this, [this] { Guarded([this] { cmdAdd_Click(); }); });
    connect(cmdDel, &QPushButton::clicked, this, [this] { Guarded([this] { cmdDel_Click(); }); });
    connect(lvDevices, &CellEditListView::CellActivated, this,
            [this](int position, int button, int shift) {
                Guarded([&] { lvDevices_CellActivated(position, button, shift); });
            });
    connect(lvDevices, &CellEditListView::TextEditCommitted, this,
            [this](const QString& oldText, const QString& newText) {
                Guarded([&] { lvDevices_TextEditCommitted(oldText, newText); });
            });
    connect(lvDevices, &CellEditListView::ChoiceCommitted, this,
            [this](const QString& oldText, const QString& newText) {
                Guarded([&] { lvDevices_ChoiceCommitted(oldText, newText); });
            });
    connect(lvDevices, &CellEditListView::SpinDown, this,
            [this] { Guarded([this] { lvDevices_SpinDown(); }); });
    connect(lvDevices, &CellEditListView::SpinUp, this,
            [this] { Guarded([this] { lvDevices_SpinUp(); }); });
}

frmConfig::~frmConfig() {
    // The controls go before the focus style they are drawn with.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

std::optional<PluginConfiguration> frmConfig::Configure(const PluginConfiguration& current) {
    // Widgets need a QApplication; without one there is no dialog to show, and nothing changes.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt;

    frmConfig dialog;  // destroyed on every way out of this function
    dialog.txtServer->setText(current.Settings.Server);
    dialog.txtPort->setText(QString::number(current.Settings.Port));
    dialog.txtPassword->setText(current.Settings.Password);
    dialog.chkDelayedStart->setChecked(current.Settings.DelayedStart);
    dialog.Devices = current.Devices;  // a deep copy
    dialog.Cancelled = true;
    dialog.RefreshList();
    PluginConfiguration edited{current.Settings, {}};

    // No owner is passed: the dialog belongs to the window the user is working in, if any,
    // which centres it there and keeps it off the task bar.
    if (QWidget* active = QApplication::activeWindow(); active && active->windowHandle()) {
        dialog.winId();
        dialog.windowHandle()->setTransientParent(active->windowHandle());
    }
    dialog.cmdOk->setFocus();
    dialog.exec();

    if (dialog.Cancelled)
        return std::nullopt;
    edited.Settings.Server = dialog.txtServer->text();
    edited.Settings.Port = dialog.acceptedPort_;
    edited.Settings.Password = dialog.txtPassword->text();
    edited.Settings.DelayedStart = dialog.chkDelayedStart->isChecked();
    edited.Devices = dialog.Devices;
    return edited;
}

void frmConfig::keyPressEvent(QKeyEvent* event) {
    // As on the desktop the dialog imitates: Enter presses the focused button, if any.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);  // Esc: reject()
}

void frmConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Before the window is mapped: a fixed frame offers the window manager no resizing.
    if (!event->spontaneous())
        AdvertiseFixedFrame(this);
}

void frmConfig::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A fixed frame is never maximised nor full screen, whoever asks (not every window system
    // holds a window to its fixed size then).
    constexpr Qt::WindowStates kLarger = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & kLarger))
        setWindowState(windowState() & ~kLarger);
}

void frmConfig::reject() {
    // Cancel, Esc and the close box all end here.
    Cancelled = true;
    QDialog::reject();
}

void frmConfig::cmdOk_Click() {
    // An edit still open in the list belongs to what the user confirms.
    lvDevices->CommitOpenEditor();
    const std::optional<std::int32_t> port = RoundToInt32(ReadLeadingNumber(txtPort->text()));
    if (!port) {
        // No 32-bit port: stay open with the offending text selected, nothing applied.
        txtPort->setFocus(Qt::OtherFocusReason);
        txtPort->selectAll();
        return;
    }
    acceptedPort_ = *port;
    Cancelled = false;
    accept();
}

void frmConfig::RefreshList(std::optional<int> position) {
    int restore = 0;
    if (position) {
        restore = *position;
    } else {
        restore = lvDevices->ItemCount() == 0 ? 1 : lvDevices->SelectedItem();
    }
    lvDevices->setUpdatesEnabled(false);
    lvDevices->ClearItems();
    const std::int32_t count = Devices.UpperBound();
    for (std::int32_t i = 1; i <= count; ++i) {
        const VarnellDevice& device = Devices[i];
        const int item =
            lvDevices->AddItem(QStringLiteral("KEY ") + QString::number(i), device.Name);
        lvDevices->SetSubItem(item, 1, FormatGroupAddress(device.GroupAddress));
        lvDevices->SetSubItem(item, 2, TypeText(device.Type));
        lvDevices->SetSubItem(item, 3, QString::number(device.DMXChannel));
    }
    lvDevices->setUpdatesEnabled(true);
    if (restore >= 1 && restore <= lvDevices->ItemCount()) {
        lvDevices->SelectItem(restore);
        lvDevices->EnsureVisible(restore);
    }
}

std::optional<std::int32_t> frmConfig::SelectedDevice() const {
    const int item = lvDevices->SelectedItem();
    if (item == 0)
        return std::nullopt;
    QString key = lvDevices->ItemKey(item);
    key.remove(QStringLiteral("KEY"), Qt::CaseSensitive);
    const std::optional<std::int32_t> index = RoundToInt32(ReadLeadingNumber(key));
    if (!index || *index < 1 || *index > Devices.UpperBound())
        return std::nullopt;
    return index;
}

void frmConfig::cmdAdd_Click() {
    const bool listEmpty = lvDevices->ItemCount() == 0;
    const std::optional<std::int32_t> selected = listEmpty ? std::nullopt : SelectedDevice();
    VarnellDevice added;
    if (selected) {
        added = Devices[*selected];
    } else {
        // An empty list, or items with none selected: the default device.
        added.GroupAddress = 0;
        added.Type = typeSwitch;
        added.DMXChannel = 1;
    }
    added.Name = QStringLiteral("New Device");
    added.LastSendVal = -1;

    const std::int32_t n = Devices.UpperBound() + 1;
    Devices.Resize(n);  // throws, changing nothing, when the table cannot grow
    Devices.Edit(n) = added;
    if (listEmpty || selected) {
        RefreshList();  // the selection stays where it was; an empty list selects the new row
    } else {
        RefreshList(lvDevices->ItemCount() + 1);  // nothing was selected: select the new row
    }
}

void frmConfig::cmdDel_Click() {
    if (lvDevices->ItemCount() == 0)
        return;
    std::optional<std::int32_t> selected = SelectedDevice();
    if (!selected)
        return;  // items but none selected: nothing to delete
    std::int32_t s = *selected;
    const std::int32_t upper = Devices.UpperBound();
    for (std::int32_t j = s; j <= upper - 1; ++j)
        Devices.Edit(j) = Devices[j + 1];
    if (upper > 0) {
        Devices.Resize(upper - 1);
        s = s - 1;
    }
    RefreshList(s);
}

void frmConfig::lvDevices_CellActivated(int position, int button, int) {
    if (button != 1)
        return;
    const std::optional<std::int32_t> device = SelectedDevice();
    if (!device)
        return;
    switch (lvDevices->CurrentColumn()) {
        case 0:
            lvDevices->StartTextEditor(Devices[*device].Name);
            break;
        case 1:
            lvDevices->StartTextEditor(lvDevices->SubItem(position, 1));
            break;
        case 2:
            lvDevices->ClearChoices();
            lvDevices->AddChoice(QStringLiteral("Dimmer"));
            lvDevices->AddChoice(QStringLiteral("Switch"));
            lvDevices->StartChoiceEditor(lvDevices->SubItem(lvDevices->SelectedItem(), 2));
            break;
        case 3:
            lvDevices->StartSpinEditor(lvDevices->SubItem(position, 3));
            break;
        default:
            break;
    }
}

void frmConfig::lvDevices_TextEditCommitted(const QString&, const QString& newText) {
    const std::optional<std::int32_t> device = SelectedDevice();
    if (!device)
        return;
    switch (lvDevices->CurrentColumn()) {
        case 0:
            if (newText.isEmpty())
                return;  // an empty name is no name: keep the old one
            Devices.Edit(*device).Name = newText;
            break;
        case 1:
            Devices.Edit(*device).GroupAddress = ParseGroupAddress(newText);
            break;
        case 3: {
            const QString text = newText.isEmpty() ? QStringLiteral("0") : newText;
            if (const std::optional<double> value = ParseNumericText(text)) {
                const double limited = std::min(std::max(*value, 1.0), 1024.0);
                Devices.Edit(*device).DMXChannel = RoundToInt32(limited).value_or(1);
            }
            break;  // a channel that is no number leaves the device, yet the list is rebuilt
        }
        default:
            return;
    }
    RefreshList();
}

void frmConfig::lvDevices_ChoiceCommitted(const QString&, const QString& newText) {
    const std::optional<std::int32_t> device = SelectedDevice();
    if (!device)
        return;
    if (lvDevices->CurrentColumn() == 2) {
        if (newText == QLatin1String("Dimmer")) {
            Devices.Edit(*device).Type = typeDimmer;
        } else if (newText == QLatin1String("Switch")) {
            Devices.Edit(*device).Type = typeSwitch;
        }
    }
    RefreshList();
}

void frmConfig::lvDevices_SpinDown() {
    Step(-1);
}

void frmConfig::lvDevices_SpinUp() {
    Step(+1);
}

void frmConfig::Step(int delta) {
    // Down while above 1; up only while below 512 (a typed channel may still go to 1024).
    if (lvDevices->CurrentColumn() != 3)
        return;
    const std::optional<double> value = ParseNumericText(lvDevices->EditorText());
    if (!value)
        return;
    if (delta < 0 ? *value > 1 : *value < 512) {
        // Written as plain decimal, never in exponent form, in as few digits as read back to
        // the same value; a step that leaves no finite number (from an infinity) writes nothing.
        const double stepped = *value + delta;
        if (std::isfinite(stepped))
            lvDevices->SetEditorText(QString::number(stepped, 'f', QLocale::FloatingPointShortest));
    }
}
