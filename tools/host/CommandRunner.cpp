#include "tools/host/CommandRunner.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <exception>

#include "driver/IOutputDriverConnection.h"
#include "model/PluginError.h"
#include "runtime/Activation.h"
#include "settings/SettingsStore.h"
#include "tools/host/DialogWatcher.h"
#include "tools/host/DriverCall.h"
#include "tools/host/HelperObject.h"
#include "tools/host/LineSource.h"
#include "tools/host/OutputQuoting.h"
#include "tools/host/VariantText.h"

namespace host {
namespace {

std::string Utf8(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text)).toStdString();
}

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

CreatedDriver CreateDriver() {
    CreatedDriver created;
    rt::ErrorInfo error;
    const rt::HResult hr = rt::CreateObject(kDriverProgId, rt::IDispatch::kIid,
                                            reinterpret_cast<void**>(created.driver.Put()), &error);
    if (rt::Succeeded(hr) && created.driver)
        return created;
    created.driver.Reset();
    std::string why = Utf8(error.description);
    if (why.empty())
        why = rt::DescribeHResult(hr);
    // Appended piece by piece: g++ 12 misreads the chain of temporaries as out of bounds.
    created.message = "cannot create ";
    created.message.append(kDriverProgId).append(": ").append(why);
    if (error.number != 0)
        created.message += " (error " + std::to_string(error.number) + ")";
    created.error = FormatError(rt::Failed(hr) ? hr : rt::kFail, error);
    return created;
}

CommandRunner::CommandRunner(rt::ComPtr<rt::IDispatch> firstDriver, LineSource* source,
                             LineSink sink, QObject* parent)
    : QObject(parent),
      source_(source),
      sink_(std::move(sink)),
      watcher_(std::make_unique<DialogWatcher>(sink_)) {
    drivers_.push_back(std::move(firstDriver));
    helper_ = rt::ComPtr<rt::IDispatch>(rt::MakeObject<LumetraHelper>(sink_).Get());
    connect(source_, &LineSource::LinesAvailable, this, &CommandRunner::SchedulePump);
}

CommandRunner::~CommandRunner() {
    if (qApp)
        qApp->removeEventFilter(watcher_.get());
    drivers_.clear();
    helper_.Reset();
}

void CommandRunner::Start() {
    qApp->installEventFilter(watcher_.get());
    SchedulePump();
}

void CommandRunner::SchedulePump() {
    if (pumpQueued_ || finished_)
        return;
    pumpQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pumpQueued_ = false;
            Pump();
        },
        Qt::QueuedConnection);
}

void CommandRunner::Pump() {
    if (busy_ || finished_)
        return;
    auto line = source_->Take();
    if (!line) {
        if (source_->Exhausted())
            Finish(kExitDone);
        return;  // more lines will come: LinesAvailable pumps again
    }
    busy_ = true;
    const Next next = Execute(*line);
    if (next == Next::Later || next == Next::Stop)
        return;
    busy_ = false;
    if (next == Next::AtOnce) {
        Pump();
        return;
    }
    SchedulePump();
}

void CommandRunner::BusyFor(std::chrono::milliseconds duration) {
    // Deliberately handles nothing: what reached the process meanwhile (socket events, new
    // lines) waits, as it does while a busy host computes.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
    }
}

CommandRunner::Next CommandRunner::Execute(const ScriptLine& line) {
    const ParseResult parsed = ParseLine(line.text);
    if (!parsed.ok) {
        PrintError("line " + std::to_string(line.number) + ": " + parsed.error);
        Finish(kExitMalformed);
        return Next::Stop;
    }
    if (!parsed.command)
        return Next::Continue;
    const Command& command = *parsed.command;
    if (command.kind == CommandKind::Use &&
        static_cast<std::size_t>(command.number) > drivers_.size()) {
        PrintError("line " + std::to_string(line.number) + ": no driver " +
                   std::to_string(command.number) + " (" + std::to_string(drivers_.size()) +
                   " created)");
        Finish(kExitMalformed);
        return Next::Stop;
    }
    if (command.kind == CommandKind::Wait) {
        // The event loop itself does the waiting; the next command follows the timer, to
        // the millisecond (a coarse timer may end a long wait 5 % early or late).
        QTimer::singleShot(command.number, Qt::PreciseTimer, this, [this] {
            busy_ = false;
            SchedulePump();
        });
        return Next::Later;
    }
    if (command.kind == CommandKind::Block) {
        BusyFor(std::chrono::milliseconds(command.number));
        return Next::AtOnce;
    }
    Run(command);
    return Next::Continue;
}

void CommandRunner::Run(const Command& command) {
    switch (command.kind) {
        case CommandKind::Name:
            Call(u"PluginName", {});
            break;
        case CommandKind::Init: {
            std::u16string title = command.title;
            std::u16string file = command.file;
            rt::ComPtr<rt::IDispatch> helper = command.withHelper ? helper_ : nullptr;
            rt::Variant args[] = {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                                  rt::Variant::RefDispatch(&helper)};
            Call(u"Init", args);
            break;
        }
        case CommandKind::Enable:
            Call(u"Enable", {});
            break;
        case CommandKind::Disable:
            Call(u"Disable", {});
            break;
        case CommandKind::Term:
            Call(u"Term", {});
            break;
        case CommandKind::Configure:
            watcher_->SetDialogAnswer(command.answer);
            Call(u"Configure", {});
            watcher_->SetDialogAnswer(DialogAnswer::User);
            break;
        case CommandKind::Set: {
            std::int32_t channel = command.channel;
            std::int32_t level = command.level;
            rt::Variant args[] = {rt::Variant::RefI4(&channel), rt::Variant::RefI4(&level)};
            Call(u"SetChannel", args);
            break;
        }
        case CommandKind::Incoming: {
            std::u16string text = command.text;
            rt::Variant args[] = {rt::Variant::RefBStr(&text)};
            Call(u"ProcessIncoming", args);
            break;
        }
        case CommandKind::Connected:
        case CommandKind::Forget:
            CallConnection(command.kind);
            break;
        case CommandKind::New: {
            CreatedDriver created = CreateDriver();
            if (!created.driver) {
                sink_("new -> " + created.error);
                break;
            }
            drivers_.push_back(std::move(created.driver));
            current_ = drivers_.size() - 1;
            break;
        }
        case CommandKind::Use:
            current_ = static_cast<std::size_t>(command.number) - 1;
            break;
        case CommandKind::StoreGet:
        case CommandKind::StoreSet:
        case CommandKind::StoreDelete:
            RunStore(command);
            break;
        case CommandKind::Release:
            drivers_[current_].Reset();
            break;
        case CommandKind::Unload:
            sink_(rt::FreeUnusedModules() > 0 ? "Unload -> True" : "Unload -> False");
            break;
        case CommandKind::Wait:
        case CommandKind::Block:
            break;  // handled by Execute
    }
}

void CommandRunner::Call(std::u16string_view operation, std::span<rt::Variant> args) {
    // Our own reference for the length of the call, whatever the call does meanwhile.
    const rt::ComPtr<rt::IDispatch> driver = drivers_[current_];
    if (!driver) {  // released: what a host gets calling through an empty object variable
        sink_(Utf8(operation) + " -> " +
              FormatError(rt::kFail, rt::StandardError(rt::err::kObjectVariableNotSet)));
        return;
    }
    sink_(CallDriver(driver.Get(), operation, args).Line());
}

void CommandRunner::CallConnection(CommandKind kind) {
    const bool connected = kind == CommandKind::Connected;
    DriverCallResult r;
    r.operation = connected ? u"IsConnected" : u"ForgetSentValues";
    const rt::ComPtr<rt::IDispatch> driver = drivers_[current_];
    if (!driver) {  // released, as for a call by name
        r.hr = rt::kFail;
        r.error = rt::StandardError(rt::err::kObjectVariableNotSet);
        sink_(r.Line());
        return;
    }
    // Asked for each call, as a host that holds only the object it created does.
    const rt::ComPtr<Varnell::IOutputDriverConnection> connection =
        driver.As<Varnell::IOutputDriverConnection>();
    if (!connection) {  // a module without the interface
        r.hr = rt::kFail;
        r.error = rt::StandardError(rt::err::kObjectDoesNotSupport);
        sink_(r.Line());
        return;
    }
    std::int16_t result = rt::kVariantFalse;
    if (connected) {
        r.hr = connection->IsConnected(&result, &r.error);
        r.value = rt::Variant::RefBool(&result);  // a stray Boolean shows as Boolean(n)
    } else {
        r.hr = connection->ForgetSentValues(&r.error);  // a Sub: Empty, as for ProcessIncoming
    }
    sink_(r.Line());
}

void CommandRunner::RunStore(const Command& command) {
    try {
        SettingsSection section(Q(command.app), Q(command.section));
        switch (command.kind) {
            case CommandKind::StoreGet: {
                const std::optional<QString> value = section.Read(Q(command.key));
                sink_(value ? QuoteText(value->toStdU16String()) : std::string("absent"));
                break;
            }
            case CommandKind::StoreSet:
                section.Write(Q(command.key), Q(command.value));
                section.Commit();
                break;
            case CommandKind::StoreDelete:
                section.Remove(Q(command.key));
                section.Commit();
                break;
            default:
                break;
        }
    } catch (const PluginError& e) {
        sink_("store -> error " + std::to_string(e.number) + ": " +
              EscapeText(e.description.toStdU16String()));
    } catch (const std::exception& e) {
        sink_(std::string("store -> error ") + std::to_string(rt::err::kInternalError) + ": " +
              EscapeText(QString::fromLocal8Bit(e.what()).toStdU16String()));
    }
}

void CommandRunner::Finish(int code) {
    if (finished_)
        return;
    finished_ = true;
    QCoreApplication::exit(code);
}

}  // namespace host
