#include "tests/driver/DriverHarness.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "runtime/Activation.h"

std::string ModulePath() {
    const char* dir = std::getenv("VARNELL_BIN_DIR");
    return std::string(dir ? dir : ".") + "/Varnell.out.so";
}

void RegisterModule() {
    rt::ErrorInfo error;
    const rt::HResult hr = rt::RegisterModule(ModulePath(), &error);
    ASSERT_TRUE(rt::Succeeded(hr)) << QString::fromStdU16String(error.description).toStdString();
}

bool CallResult::Bool() const {
    EXPECT_FALSE(Failed()) << error.number << ": "
                           << QString::fromStdU16String(error.description).toStdString();
    EXPECT_EQ(value.Type(), rt::VarType::Bool);
    if (Failed() || value.Type() != rt::VarType::Bool)
        return false;
    return value.BoolValue() != 0;
}

QString CallResult::Text() const {
    EXPECT_FALSE(Failed());
    EXPECT_EQ(value.Type(), rt::VarType::BStr);
    if (Failed() || value.Type() != rt::VarType::BStr)
        return {};
    return QString::fromStdU16String(value.BStrValue());
}

DriverHandle::DriverHandle() {
    rt::ErrorInfo error;
    const rt::HResult hr = rt::CreateObject("Varnell.clsOutputDriver", rt::IDispatch::kIid,
                                            reinterpret_cast<void**>(object_.Put()), &error);
    EXPECT_TRUE(rt::Succeeded(hr)) << QString::fromStdU16String(error.description).toStdString();
}

CallResult DriverHandle::Call(const char16_t* name, std::vector<rt::Variant> args) {
    CallResult r;
    r.hr = rt::CallByName(object_.Get(), name, args, &r.value, &r.error);
    return r;
}

CallResult DriverHandle::Init(const QString& title, const QString& file,
                              rt::ComPtr<rt::IDispatch> helper) {
    std::u16string t = title.toStdU16String();
    std::u16string f = file.toStdU16String();
    return Call(u"Init", {rt::Variant::RefBStr(&t), rt::Variant::RefBStr(&f),
                          rt::Variant::RefDispatch(&helper)});
}

CallResult DriverHandle::SetChannel(std::int32_t channel, std::int32_t value) {
    return Call(u"SetChannel", {rt::Variant::RefI4(&channel), rt::Variant::RefI4(&value)});
}

// Once the dialog shows, runs `act` on it (inside its modal loop).
void WhenDialogShows(std::function<void(QDialog*)> act) {
    // The pending timer holds the poll; the poll itself holds only a weak reference, so the
    // last timer frees it.
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, self = std::weak_ptr(poll)](int triesLeft) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->objectName() == "frmConfig" && dialog->isVisible()) {
                act(dialog);
                return;
            }
        }
        const auto poll = self.lock();
        if (poll && triesLeft > 0)
            QTimer::singleShot(10, [poll, triesLeft] { (*poll)(triesLeft - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(500); });
}

void Retype(QDialog* dialog, const char* name, const QString& text) {
    auto* edit = dialog->findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
}

void Press(QDialog* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}
