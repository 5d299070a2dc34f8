#include "tests/config/ConfigTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "runtime/Activation.h"
#include "runtime/Dispatch.h"
#include "settings/SettingsStore.h"
#include "tests/support/WaitFor.h"

QStringList Ran::Lines() const {
    QStringList lines = out.split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

std::ostream& operator<<(std::ostream& os, const Ran& ran) {
    return os << "exit " << ran.exitCode << (ran.finished ? "" : " (killed: did not end)")
              << "\n--- stdout:\n"
              << ran.out.toStdString() << "--- stderr:\n"
              << ran.err.toStdString();
}

QString BinPath(const QString& program) {
    const char* dir = std::getenv("VARNELL_BIN_DIR");
    return QString::fromLocal8Bit(dir ? dir : ".") + u'/' + program;
}

QString Fixture(const QString& name) {
    return QStringLiteral(VARNELL_CONFIG_FIXTURES "/") + name;
}

Ran RunProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
               int timeoutMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(BinPath(program), arguments);
    Ran ran;
    WaitFor([&] { return process.state() != QProcess::Starting; }, timeoutMs);
    if (process.error() == QProcess::FailedToStart) {
        ran.err = process.errorString();
        return ran;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    ran.finished = WaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ran.finished) {
        process.kill();
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, 5000);
    }
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

QString SettingsFile(const QString& app) {
    return SettingsSection::FilePath(app);
}

QByteArray SettingsBytes(const QString& app) {
    QFile f(SettingsFile(app));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

namespace {

// `varnell-host run` with one script line; its output lines.
QStringList RunHostLine(const QString& line) {
    // `run` creates the driver first, which needs the module registered in this home.
    rt::ErrorInfo error;
    EXPECT_TRUE(rt::Succeeded(rt::RegisterModule(BinPath("Varnell.out.so").toStdString(), &error)));
    const Ran ran = RunProgram(QStringLiteral("varnell-host"), {QStringLiteral("run")},
                               (line + u'\n').toUtf8());
    EXPECT_EQ(ran.exitCode, 0) << ran;
    return ran.Lines();
}

}  // namespace

void StoreSet(const QString& key, const QString& scriptValue, const QString& app,
              const QString& pluginFile) {
    const QStringList lines = RunHostLine(QStringLiteral("store set \"%1\" \"Plugins\\\\%2\" %3 %4")
                                              .arg(app, pluginFile, key, scriptValue));
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}

QString StoreGet(const QString& key, const QString& app, const QString& pluginFile) {
    const QStringList lines = RunHostLine(
        QStringLiteral("store get \"%1\" \"Plugins\\\\%2\" %3").arg(app, pluginFile, key));
    return lines.isEmpty() ? QString() : lines.back();
}

namespace {

// Once the configuration dialog shows, runs `act` on it inside its modal loop.
void WhenDialogShows(std::function<void(QDialog*)> act) {
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [act, self = std::weak_ptr(poll)](int triesLeft) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->objectName() == u"frmConfig" && dialog->isVisible()) {
                act(dialog);
                return;
            }
        }
        const auto held = self.lock();
        if (held && triesLeft > 0)
            QTimer::singleShot(10, [held, triesLeft] { (*held)(triesLeft - 1); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(1000); });
}

rt::HResult Call(rt::IDispatch* driver, const char16_t* name, std::vector<rt::Variant> args,
                 rt::ErrorInfo* error) {
    rt::Variant result;
    return rt::CallByName(driver, name, args, &result, error);
}

}  // namespace

PluginView ReadThroughPlugin(const QString& app, const QString& pluginFile) {
    PluginView view;
    rt::ErrorInfo error;
    const std::string module = BinPath(QStringLiteral("Varnell.out.so")).toStdString();
    if (rt::Failed(rt::RegisterModule(module, &error))) {
        ADD_FAILURE() << "cannot register " << module;
        return view;
    }
    rt::ComPtr<rt::IDispatch> driver;
    if (rt::Failed(rt::CreateObject("Varnell.clsOutputDriver", rt::IDispatch::kIid,
                                    reinterpret_cast<void**>(driver.Put()), &error))) {
        ADD_FAILURE() << "cannot create the driver";
        return view;
    }
    std::u16string title = app.toStdU16String();
    std::u16string file = pluginFile.toStdU16String();
    rt::ComPtr<rt::IDispatch> helper;
    const rt::HResult init = Call(driver.Get(), u"Init",
                                  {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                                   rt::Variant::RefDispatch(&helper)},
                                  &error);
    if (rt::Failed(init)) {
        view.initFailed = true;
        view.initError = error.number;
        return view;
    }
    WhenDialogShows([&view](QDialog* dialog) {
        view.dialogShown = true;
        view.server = dialog->findChild<QLineEdit*>(QStringLiteral("txtServer"))->text();
        view.port = dialog->findChild<QLineEdit*>(QStringLiteral("txtPort"))->text();
        view.password = dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->text();
        view.delayedStart =
            dialog->findChild<QCheckBox*>(QStringLiteral("chkDelayedStart"))->isChecked();
        const QAbstractItemModel* model =
            dialog->findChild<QTreeView*>(QStringLiteral("lvDevices"))->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < 4; ++c)
                row.append(model->index(r, c).data().toString());
            view.rows.append(row);
        }
        dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
    });
    Call(driver.Get(), u"Configure", {}, &error);
    EXPECT_TRUE(view.dialogShown) << "the configuration dialog did not show";
    return view;
}

struct PluginSession::Impl {
    rt::ComPtr<rt::IDispatch> driver;
};

PluginSession::PluginSession(const QString& app, const QString& pluginFile)
    : impl_(std::make_unique<Impl>()) {
    rt::ErrorInfo error;
    const std::string module = BinPath(QStringLiteral("Varnell.out.so")).toStdString();
    if (rt::Failed(rt::RegisterModule(module, &error)) ||
        rt::Failed(rt::CreateObject("Varnell.clsOutputDriver", rt::IDispatch::kIid,
                                    reinterpret_cast<void**>(impl_->driver.Put()), &error))) {
        ADD_FAILURE() << "cannot register or create the driver from " << module;
        return;
    }
    std::u16string title = app.toStdU16String();
    std::u16string file = pluginFile.toStdU16String();
    rt::ComPtr<rt::IDispatch> helper;
    const rt::HResult init = Call(impl_->driver.Get(), u"Init",
                                  {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                                   rt::Variant::RefDispatch(&helper)},
                                  &error);
    EXPECT_FALSE(rt::Failed(init)) << "Init failed with " << error.number;
}

PluginSession::~PluginSession() = default;

int PluginSession::Term() {
    if (!impl_->driver)
        return -1;
    rt::ErrorInfo error;
    return rt::Failed(Call(impl_->driver.Get(), u"Term", {}, &error)) ? error.number : 0;
}

QStringList Row(const QString& name, const QString& address, const QString& type, int channel) {
    return {name, address, type, QString::number(channel)};
}
