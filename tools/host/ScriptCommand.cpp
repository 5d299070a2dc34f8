#include "tools/host/ScriptCommand.h"

#include <QString>
#include <limits>
#include <vector>

#include "tools/host/OutputQuoting.h"
#include "tools/host/ScriptLexer.h"

namespace host {
namespace {

using Words = std::vector<std::u16string>;

ParseResult Fail(std::string why) {
    ParseResult r;
    r.error = std::move(why);
    return r;
}

ParseResult Done(Command command) {
    ParseResult r;
    r.ok = true;
    r.command = std::move(command);
    return r;
}

std::string Shown(const std::u16string& word) {
    return QuoteText(word);
}

ParseResult WrongCount(const std::string& usage) {
    return Fail("usage: " + usage);
}

ParseResult ParseStore(const Words& w) {
    if (w.size() < 2)
        return Fail("store needs get, set or delete");
    Command c;
    std::size_t expected = 5;
    if (w[1] == u"get") {
        c.kind = CommandKind::StoreGet;
    } else if (w[1] == u"set") {
        c.kind = CommandKind::StoreSet;
        expected = 6;
    } else if (w[1] == u"delete") {
        c.kind = CommandKind::StoreDelete;
    } else {
        return Fail("store needs get, set or delete, not " + Shown(w[1]));
    }
    if (w.size() != expected) {
        return WrongCount(expected == 6 ? "store set APP SECTION KEY VALUE"
                                        : "store " + QString::fromStdU16String(w[1]).toStdString() +
                                              " APP SECTION KEY");
    }
    c.app = w[2];
    c.section = w[3];
    c.key = w[4];
    if (expected == 6)
        c.value = w[5];
    return Done(std::move(c));
}

ParseResult ParseWords(const Words& w) {
    const std::u16string& op = w[0];
    Command c;
    auto bare = [&](CommandKind kind) {
        if (w.size() != 1)
            return WrongCount(QString::fromStdU16String(op).toStdString());
        c.kind = kind;
        return Done(c);
    };
    if (op == u"name")
        return bare(CommandKind::Name);
    if (op == u"enable")
        return bare(CommandKind::Enable);
    if (op == u"disable")
        return bare(CommandKind::Disable);
    if (op == u"term")
        return bare(CommandKind::Term);
    if (op == u"connected")
        return bare(CommandKind::Connected);
    if (op == u"forget")
        return bare(CommandKind::Forget);
    if (op == u"new")
        return bare(CommandKind::New);
    if (op == u"release")
        return bare(CommandKind::Release);
    if (op == u"unload")
        return bare(CommandKind::Unload);
    if (op == u"init") {
        if (w.size() < 3 || w.size() > 4)
            return WrongCount("init TITLE FILE [nohelper]");
        if (w.size() == 4 && w[3] != u"nohelper") {
            return Fail("init takes nohelper as its third word, not " + Shown(w[3]));
        }
        c.kind = CommandKind::Init;
        c.title = w[1];
        c.file = w[2];
        c.withHelper = w.size() == 3;
        return Done(c);
    }
    if (op == u"configure") {
        if (w.size() > 2)
            return WrongCount("configure [ok|cancel]");
        c.kind = CommandKind::Configure;
        if (w.size() == 2) {
            if (w[1] == u"ok") {
                c.answer = DialogAnswer::Ok;
            } else if (w[1] == u"cancel") {
                c.answer = DialogAnswer::Cancel;
            } else {
                return Fail("configure takes ok or cancel, not " + Shown(w[1]));
            }
        }
        return Done(c);
    }
    if (op == u"set") {
        if (w.size() != 3)
            return WrongCount("set CHANNEL LEVEL");
        const auto channel = ParseInt32(w[1]);
        const auto level = ParseInt32(w[2]);
        if (!channel)
            return Fail("channel is not a 32-bit integer: " + Shown(w[1]));
        if (!level)
            return Fail("level is not a 32-bit integer: " + Shown(w[2]));
        c.kind = CommandKind::Set;
        c.channel = *channel;
        c.level = *level;
        return Done(c);
    }
    if (op == u"incoming") {
        if (w.size() != 2)
            return WrongCount("incoming TEXT");
        c.kind = CommandKind::Incoming;
        c.text = w[1];
        return Done(c);
    }
    if (op == u"use") {
        if (w.size() != 2)
            return WrongCount("use N");
        const auto n = ParseInt32(w[1]);
        if (!n || *n < 1)
            return Fail("driver number must be 1 or more: " + Shown(w[1]));
        c.kind = CommandKind::Use;
        c.number = *n;
        return Done(c);
    }
    if (op == u"wait" || op == u"block") {
        const bool wait = op == u"wait";
        if (w.size() != 2)
            return WrongCount(wait ? "wait MS" : "block MS");
        const auto ms = ParseInt32(w[1]);
        if (!ms || *ms < 0)
            return Fail("milliseconds must be 0 or more: " + Shown(w[1]));
        c.kind = wait ? CommandKind::Wait : CommandKind::Block;
        c.number = *ms;
        return Done(c);
    }
    if (op == u"store")
        return ParseStore(w);
    return Fail("unknown command " + Shown(op));
}

}  // namespace

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

ParseResult ParseLine(std::string_view line) {
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    const LexResult lexed = SplitWords(text.toStdU16String());
    if (!lexed.ok)
        return Fail(lexed.error);
    if (lexed.words.empty()) {
        ParseResult r;
        r.ok = true;
        return r;
    }
    return ParseWords(lexed.words);
}

}  // namespace host
