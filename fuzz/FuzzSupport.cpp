#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <cerrno>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n*** invariant broken at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

void MakeTemporaryHome() {
    // In memory where there is a tmpfs: the store syncs every commit to disk.
    char inMemory[] = "/dev/shm/varnell-fuzz-home.XXXXXX";
    char onDisk[] = "/tmp/varnell-fuzz-home.XXXXXX";
    const char* dir = mkdtemp(inMemory);
    if (!dir)
        dir = mkdtemp(onDisk);
    if (!dir)
        FuzzFail(__FILE__, __LINE__, "mkdtemp");
    const std::string home(dir);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    static const std::string removeAtExit = home;
    std::atexit([] { QDir(QString::fromStdString(removeAtExit)).removeRecursively(); });
}

void EnsureCoreApplication() {
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "varnell-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    // Qt adopts the environment's locale; the reference readings use strtod.
    std::setlocale(LC_NUMERIC, "C");
}

std::optional<double> ReferenceNumeric(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;

    // A small state machine over the grammar.
    enum State { Start, Sign, Int, Dot, Frac, Exp, ExpSign, ExpDigits, Reject };
    State state = Start;
    std::string ascii;
    for (std::size_t i = begin; i < end && state != Reject; ++i) {
        const char16_t c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        const bool sign = c == u'+' || c == u'-';
        const bool e = c == u'e' || c == u'E';
        switch (state) {
            case Start:
                state = sign ? Sign : digit ? Int : c == u'.' ? Dot : Reject;
                break;
            case Sign:
                state = digit ? Int : c == u'.' ? Dot : Reject;
                break;
            case Int:
                state = digit ? Int : c == u'.' ? Frac : e ? Exp : Reject;
                break;
            case Dot:
                state = digit ? Frac : Reject;
                break;
            case Frac:
                state = digit ? Frac : e ? Exp : Reject;
                break;
            case Exp:
                state = sign ? ExpSign : digit ? ExpDigits : Reject;
                break;
            case ExpSign:
            case ExpDigits:
                state = digit ? ExpDigits : Reject;
                break;
            case Reject:
                break;
        }
        ascii.push_back(static_cast<char>(c));
    }
    if (state != Int && state != Frac && state != ExpDigits)
        return std::nullopt;
    char* stop = nullptr;
    errno = 0;
    const double value = std::strtod(ascii.c_str(), &stop);
    FUZZ_CHECK(stop == ascii.c_str() + ascii.size());
    return value;
}

std::optional<std::int32_t> ReferenceInt32(double value) {
    if (std::isnan(value))
        return std::nullopt;
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return std::nullopt;
    return static_cast<std::int32_t>(r);
}

std::u16string TextFromBytes(const std::uint8_t* data, std::size_t size, bool utf16) {
    std::u16string text;
    if (utf16) {
        text.reserve(size / 2);
        for (std::size_t i = 0; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        text.reserve(size);
        for (std::size_t i = 0; i < size; ++i)
            text.push_back(static_cast<char16_t>(data[i]));
    }
    return text;
}
