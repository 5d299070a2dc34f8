// Fuzz target: arriving text through framing and dispatch (ValueFeedback::ProcessIncoming over
// a real link and table, which the driver's ProcessIncoming runs).
//
// The input is arbitrary text plus a few control values (taken from its end): how to read the
// bytes (Latin-1 or raw UTF-16), whether the host handed a helper, where to split the text
// into arrivals, which helper calls fail, which helper calls feed the next arrival from inside
// the call (a nested arrival, as host code may do), and optionally a long run of one
// character inserted somewhere, so that records near and beyond the length bound occur.
//
// Each run is compared with a plain model of the framing rule and the dispatch: records end
// at NUL, a record longer than ReceiveBuffer::kMaxRecordChars is dropped whole, CR and LF are
// removed, fields split at "|", "99" with a second field is a ping reply, "1"/"2" with
// numeric fields 2 and 3 inside 32 bits is a value report fed to every device with that
// group address in table order, a failing helper call ends that report. Invariants: the
// helper sees exactly the model's calls, each with a configured channel (by reference) and a
// level within 0..255 (R8 for a dimmer, I2 255/0 for a switch); the ping flag matches; the
// buffer never holds more than the bound after an arrival and holds exactly the unfinished
// tail at the end; without nesting, the text in one piece, in pieces and byte by byte gives
// the same calls (the bound drops an over-long record whole however it arrives).
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzSupport.h"
#include "link/ServerLink.h"
#include "link/ValueFeedback.h"
#include "link/frmMain.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

namespace {

constexpr std::size_t kMax = static_cast<std::size_t>(ReceiveBuffer::kMaxRecordChars);

struct DeviceRow {
    std::int32_t groupAddress;
    std::int32_t type;
    std::int32_t channel;
};

// Dimmers and switches, two devices sharing 2563, one sharing 2564 with a device of an
// unknown type, and addresses at the ends of the range.
constexpr DeviceRow kDevices[] = {
    {2563, typeDimmer, 12}, {2563, typeSwitch, 13},      {2564, 7, 14},
    {2564, typeSwitch, 15}, {0, typeDimmer, 1},          {-1, typeDimmer, 1024},
    {1, typeSwitch, 2},     {2147483647, typeDimmer, 3}, {-2147483647 - 1, typeSwitch, 4},
    {2563, typeDimmer, 12},
};

struct Call {
    std::int32_t channel = 0;
    bool dimmer = false;
    double r8 = 0;
    std::int16_t i2 = 0;
    friend bool operator==(const Call& a, const Call& b) {
        return a.channel == b.channel && a.dimmer == b.dimmer &&
               std::memcmp(&a.r8, &b.r8, sizeof a.r8) == 0 && a.i2 == b.i2;
    }
};

// What the host does inside helper call number c (counted from 0 over the whole run).
struct HostScript {
    std::uint64_t nestMask = 0;  // feed the next arrival from inside the call
    std::uint64_t failMask = 0;  // the call fails (after it took effect)
    bool Nest(std::size_t c) const { return c < 64 && ((nestMask >> c) & 1); }
    bool Fail(std::size_t c) const { return c < 64 && ((failMask >> c) & 1); }
};

// The rule, plainly.
class Model {
  public:
    Model(bool helper, HostScript script, const std::vector<std::u16string>& pieces)
        : helper_(helper), script_(script), pieces_(pieces) {}

    void Run() {
        while (next_ < pieces_.size())
            Feed(pieces_[next_++]);
    }
    std::vector<Call> calls;
    bool ping = false;
    std::size_t Tail() const { return pending_.size() - head_; }

  private:
    void Feed(const std::u16string& piece) {
        pending_ += piece;
        for (;;) {
            const std::size_t nul = pending_.find(u'\0', head_);
            if (nul == std::u16string::npos)
                return;
            const std::u16string record = pending_.substr(head_, nul - head_);
            head_ = nul + 1;
            Dispatch(record);
        }
    }

    void Dispatch(const std::u16string& raw) {
        if (raw.size() > kMax)
            return;
        std::u16string text;
        for (char16_t c : raw) {
            if (c != u'\r' && c != u'\n')
                text.push_back(c);
        }
        std::vector<std::u16string> fields;
        if (!text.empty()) {
            std::size_t start = 0;
            for (;;) {
                const std::size_t bar = text.find(u'|', start);
                fields.push_back(text.substr(start, bar - start));
                if (bar == std::u16string::npos)
                    break;
                start = bar + 1;
            }
        }
        if (fields.size() < 2)
            return;
        if (fields[0] == u"99") {
            ping = true;
            return;
        }
        if ((fields[0] != u"1" && fields[0] != u"2") || fields.size() < 3 || !helper_)
            return;
        const auto a = ReferenceNumeric(fields[1]);
        const auto v = ReferenceNumeric(fields[2]);
        if (!a || !v)
            return;
        const auto address = ReferenceInt32(*a);
        const auto value = ReferenceInt32(*v);
        if (!address || !value)
            return;
        for (const DeviceRow& d : kDevices) {
            if (d.groupAddress != *address)
                continue;
            Call call;
            call.channel = d.channel;
            if (d.type == typeDimmer) {
                call.dimmer = true;
                call.r8 = (255.0 / 100.0) * std::clamp(*value, 0, 100);
            } else if (d.type == typeSwitch) {
                call.i2 = *value > 0 ? 255 : 0;
            } else {
                continue;
            }
            const std::size_t c = calls.size();
            calls.push_back(call);
            if (script_.Nest(c) && next_ < pieces_.size())
                Feed(pieces_[next_++]);
            if (script_.Fail(c))
                return;
        }
    }

    bool helper_;
    HostScript script_;
    const std::vector<std::u16string>& pieces_;
    std::size_t next_ = 0;
    std::u16string pending_;
    std::size_t head_ = 0;
};

// The host's helper: checks and records each call, then does what the script says.
class Helper final : public rt::ComObject<rt::IDispatch> {
  public:
    Helper(HostScript script, ValueFeedback* feedback, const std::vector<std::u16string>& pieces,
           std::size_t* next)
        : script_(script), feedback_(feedback), pieces_(pieces), next_(next) {}

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override {
        FUZZ_CHECK(rt::EqualsIgnoringCase(name, u"Lumetra_DMXIn_SetChannel"));
        *id = 7;
        return rt::kOk;
    }
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant*,
                       rt::ErrorInfo* error) override {
        FUZZ_CHECK(id == 7);
        FUZZ_CHECK(args.size() == 2);
        FUZZ_CHECK(args[0].Type() == rt::VarType::I4 && args[0].IsByRef());
        Call call;
        call.channel = args[0].I4Value();
        FUZZ_CHECK(std::any_of(std::begin(kDevices), std::end(kDevices),
                               [&](const DeviceRow& d) { return d.channel == call.channel; }));
        if (args[1].Type() == rt::VarType::R8) {
            call.dimmer = true;
            call.r8 = args[1].R8Value();
            FUZZ_CHECK(call.r8 >= 0.0 && call.r8 <= 255.0);
        } else {
            FUZZ_CHECK(args[1].Type() == rt::VarType::I2);
            call.i2 = args[1].I2Value();
            FUZZ_CHECK(call.i2 == 0 || call.i2 == 255);
        }
        const std::size_t c = calls.size();
        calls.push_back(call);
        if (script_.Nest(c) && *next_ < pieces_.size()) {
            const std::u16string& piece = pieces_[(*next_)++];
            feedback_->ProcessIncoming(
                QStringView(piece.data(), static_cast<qsizetype>(piece.size())));
        }
        if (script_.Fail(c)) {
            error->number = 1004;
            error->description = u"DMX input is not available";
            return rt::kDispException;
        }
        return rt::kOk;
    }

    std::vector<Call> calls;

  private:
    HostScript script_;
    ValueFeedback* feedback_;
    const std::vector<std::u16string>& pieces_;
    std::size_t* next_;
};

// Feeds the pieces to fresh parts (a link, the table, the helper, the feedback over them) as
// the relay would and checks what the helper saw, the ping flag and the held text against the
// model's run of the same pieces and script.
void RunFeedback(const std::vector<std::u16string>& pieces, bool withHelper, HostScript script,
                 const Model& model) {
    // The link is handed a relay as the driver's is; nothing here connects or sends, so the
    // relay's socket is never used. One for the whole run, never destroyed.
    static frmMain* const relay = new frmMain();
    ServerLink link(*relay);
    DeviceTable devices(static_cast<std::int32_t>(std::size(kDevices)));
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
        VarnellDevice& d = devices.Edit(static_cast<std::int32_t>(i + 1));
        d.GroupAddress = kDevices[i].groupAddress;
        d.Type = kDevices[i].type;
        d.DMXChannel = kDevices[i].channel;
        d.LastSendVal = -1;
    }
    const bool tableComplete = true;
    rt::ComPtr<rt::IDispatch> helperSlot;
    ValueFeedback feedback(link, devices, helperSlot, tableComplete);
    std::size_t next = 0;
    const auto helper = rt::MakeObject<Helper>(script, &feedback, pieces, &next);
    if (withHelper)
        helperSlot = rt::ComPtr<rt::IDispatch>(helper.Get());

    while (next < pieces.size()) {
        const std::u16string& piece = pieces[next++];
        feedback.ProcessIncoming(QStringView(piece.data(), static_cast<qsizetype>(piece.size())));
        FUZZ_CHECK(link.Buffer().PendingChars() >= 0);
        FUZZ_CHECK(static_cast<std::size_t>(link.Buffer().PendingChars()) <= kMax);
    }

    FUZZ_CHECK(helper->calls == model.calls);
    FUZZ_CHECK(link.PingAnswered() == model.ping);
    const std::size_t tail = model.Tail();
    const std::size_t held = static_cast<std::size_t>(link.Buffer().PendingChars());
    FUZZ_CHECK(held == (tail <= kMax ? tail : 0));
    FUZZ_CHECK(link.Buffer().Resynchronising() == (tail > kMax));
    // Nothing a report does touches the table.
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
        const VarnellDevice& d = devices[static_cast<std::int32_t>(i + 1)];
        FUZZ_CHECK(d.DMXChannel == kDevices[i].channel && d.LastSendVal == -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Control values come from the end of the input, the text from its start.
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    const bool utf16 = flags & 1;
    const bool withHelper = !(flags & 2);
    // One input in sixteen gets the long run: it makes a run a hundred times slower.
    const bool pad = (flags & 0xE4) == 0xE4;
    HostScript script;
    if (flags & 8)
        script.nestMask = input.ConsumeIntegral<std::uint64_t>();
    if (flags & 16)
        script.failMask = input.ConsumeIntegral<std::uint32_t>();
    std::vector<std::uint32_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (auto& cut : cuts)
        cut = input.ConsumeIntegral<std::uint32_t>();
    std::size_t padAt = 0, padLen = 0;
    char16_t padChar = u'0';
    if (pad) {
        padAt = input.ConsumeIntegral<std::uint32_t>();
        padChar = static_cast<char16_t>(input.ConsumeIntegral<std::uint8_t>());
        const std::uint8_t length = input.ConsumeIntegral<std::uint8_t>();
        padLen = (length & 0x80 ? 2 * kMax : kMax) - 16 + (length & 0x1F);
    }
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    std::u16string text = TextFromBytes(bytes.data(), bytes.size(), utf16);
    if (pad)
        text.insert(padAt % (text.size() + 1), padLen, padChar);

    // In pieces: cut points spread over the whole text.
    std::vector<std::size_t> at;
    for (std::uint32_t cut : cuts)
        at.push_back(static_cast<std::size_t>((std::uint64_t{cut} * (text.size() + 1)) >> 32));
    std::sort(at.begin(), at.end());
    std::vector<std::u16string> pieces;
    std::size_t from = 0;
    for (std::size_t a : at) {
        pieces.push_back(text.substr(from, a - from));
        from = a;
    }
    pieces.push_back(text.substr(from));

    // Without nesting, where the text is cut cannot matter: one model run serves all three.
    HostScript plain = script;
    plain.nestMask = 0;
    const std::vector<std::u16string> whole{text};
    Model model(withHelper, plain, whole);
    model.Run();
    RunFeedback(whole, withHelper, plain, model);
    RunFeedback(pieces, withHelper, plain, model);
    if (text.size() <= 2048) {
        std::vector<std::u16string> single;
        for (char16_t c : text)
            single.emplace_back(1, c);
        RunFeedback(single, withHelper, plain, model);
    }
    if (script.nestMask != 0) {
        Model nested(withHelper, script, pieces);
        nested.Run();
        RunFeedback(pieces, withHelper, script, nested);
    }
    return 0;
}
