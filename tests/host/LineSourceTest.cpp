// Script files: line numbers, CR LF line breaks, blank lines and a last line without a break.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tools/host/LineSource.h"

namespace {

std::vector<std::pair<int, std::string>> TakeAll(host::LineSource& source) {
    std::vector<std::pair<int, std::string>> lines;
    while (auto line = source.Take())
        lines.emplace_back(line->number, line->text);
    return lines;
}

TEST(LineSource, ReadsAFileWithItsLineNumbers) {
    QTemporaryDir dir;
    QFile file(dir.filePath("script.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("name\r\n\n  # note\ninit \"a\rb\" F\nterm");
    file.close();

    host::LineSource source;
    std::string error;
    ASSERT_TRUE(source.OpenFile(file.fileName(), &error)) << error;
    EXPECT_EQ(TakeAll(source),
              (std::vector<std::pair<int, std::string>>{
                  {1, "name"}, {2, ""}, {3, "  # note"}, {4, "init \"a\rb\" F"}, {5, "term"}}));
    EXPECT_TRUE(source.Exhausted());
}

TEST(LineSource, AnEmptyFileHasNoLines) {
    QTemporaryDir dir;
    QFile file(dir.filePath("empty.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    host::LineSource source;
    std::string error;
    ASSERT_TRUE(source.OpenFile(file.fileName(), &error));
    EXPECT_FALSE(source.Take().has_value());
    EXPECT_TRUE(source.Exhausted());
}

TEST(LineSource, AMissingFileSaysWhich) {
    QTemporaryDir dir;
    host::LineSource source;
    std::string error;
    EXPECT_FALSE(source.OpenFile(dir.filePath("nowhere.txt"), &error));
    EXPECT_NE(error.find("nowhere.txt"), std::string::npos) << error;
}

}  // namespace
