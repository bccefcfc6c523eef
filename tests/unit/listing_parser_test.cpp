// The listing line parsers, the wildcard match of the folder search, and the check of names
// that come from a server.
#include "client/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/item_list.h"
#include "client/safe_names.h"
#include "platform/folder_search.h"

namespace velkor::detail {
namespace {

struct ParsedRow {
  const char* line;  // one listing line, without its line end
  std::string name;
  bool isFolder;
  bool isLink = false;
};

void ExpectRows(const char* style, const std::vector<ParsedRow>& rows) {
  std::string listing;
  for (const ParsedRow& r : rows) listing += std::string(r.line) + "\r\n";
  std::vector<ListingEntry> entries = ParseListing(listing, style);
  ASSERT_EQ(entries.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].line);
    EXPECT_EQ(entries[i].name, rows[i].name);
    EXPECT_EQ(entries[i].isFolder, rows[i].isFolder);
    EXPECT_EQ(entries[i].isLink, rows[i].isLink);
  }
}

// Names keep every byte after the one blank that ends the size (or "<DIR>") field.
TEST(ListingParser, NtLines) {
  ExpectRows("NT",
             {
                 {"01-15-04  10:30AM       <DIR>          old logs", "old logs", true},
                 {"01-15-04  10:31AM              1234 a b.txt", "a b.txt", false},
                 {"  12-31-2023  23:59              0 empty.dat  ", "empty.dat  ", false},
                 {"01-15-04  10:31AM                 5  lead.txt", " lead.txt", false},
                 // IIS pads "<DIR>" with nine blanks before the separator.
                 {"01-15-04  10:30AM       <DIR>           lead dir ", " lead dir ", true},
                 {"01-15-04  10:30AM <DIR> short", "short", true},
                 {"01-15-04  10:31AM    3 a<DIR>b", "a<DIR>b", false},
                 {"01-15-04  10:31AM", "10:31AM", false},  // fewer fields than three: the last one
                 {"lonely", "lonely", false},
             });
}

TEST(ListingParser, UnixLines) {
  ExpectRows(
      "UNIX",
      {
          {"drwxr-xr-x   2 ftp ftp 4096 Jan 15 10:30 my dir", "my dir", true},
          {"-rw-r--r-- 1 ftp ftp 12 Jan 15 2004 notes.txt", "notes.txt", false},
          {"-rw-r--r--    1 1000     1000            5 Dec 22 19:04 numeric owner", "numeric owner",
           false},
          {"lrwxrwxrwx    1 0        0               7 Dec 22 19:04 link -> target", "link", false,
           true},
          {"lrwxrwxrwx    1 0        0               1 Dec 22 19:04 d-lnk -> d", "d-lnk", false,
           true},
          {"lrwxrwxrwx    1 0        0               1 Dec 22 19:04  sp -> x", " sp", false, true},
          {"-rw-r--r--    1 0        0               1 Dec 22 19:04 a -> b", "a -> b", false},
          {"crw-rw-rw-    1 root     root       1,   3 Dec 22 19:04 null", "null", false},
          {"brw-rw----    1 root     disk       8,   0 Dec 22  2025 sda", "sda", false},
          {"-rw-r--r--    1 ftp      ftp   5000000000 Feb 29 23:59  two  spaces ", " two  spaces ",
           false},
          {"-rw-r--r--    1 ftp      ftp            1 Feb 29 23:59   lead.txt", "  lead.txt",
           false},
          {"drwxr-xr-x    2 ftp      ftp         4096 Feb 29 23:59 b ", "b ", true},
          {"prw-r--r--    1 ftp      ftp             0 Dec 22 19:04 fifo", "fifo", false},
          {"-rw-r--r--    1 ftp      ftp             0 Dec 22 19:04 ", "", false},
          {"drwxr-xr-x    2 ftp      ftp         4096 Dec 22 19:04 .", ".", true},
      });
}

TEST(ListingParser, UnixSkipsOnlyAFirstTotalLine) {
  const std::string entries =
      "-rw-r--r-- 1 ftp ftp 1 Jan 15 10:30 first\r\n"
      "-rw-r--r-- 1 ftp ftp 1 Jan 15 10:30 second\r\n";
  for (const std::string& listing : {entries, "total 8\r\n" + entries, "total\r\n" + entries}) {
    std::vector<ListingEntry> parsed = ParseUnixListing(listing);
    ASSERT_EQ(parsed.size(), 2u) << listing;
    EXPECT_EQ(parsed[0].name, "first");
    EXPECT_EQ(parsed[1].name, "second");
  }
  // A file named "total..." as the first entry stays an entry.
  EXPECT_EQ(ParseUnixListing("-rw-r--r-- 1 ftp ftp 1 Jan 15 10:30 totals\r\n").size(), 1u);
  // A "total" line further down is a line of the wrong form, not skipped: its last field.
  std::vector<ListingEntry> parsed =
      ParseUnixListing("total 8\r\n-rw-r--r-- 1 ftp ftp 1 Jan 15 10:30 a\r\ntotal 8\r\n");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].name, "8");
}

// A line ends at LF, with or without a CR before it; text after the last LF is not a line.
TEST(ListingParser, LineEnds) {
  const char* kLine = "-rw-r--r-- 1 ftp ftp 1 Jan 15 10:30 ";
  struct Row {
    std::string listing;
    std::vector<std::string> names;
  } rows[] = {
      {std::string(kLine) + "a\n" + kLine + "b\n", {"a", "b"}},
      {std::string(kLine) + "a\r\n" + kLine + "b\n" + kLine + "cut", {"a", "b"}},
      {std::string(kLine) + "a\r\r\n", {"a\r"}},  // one CR belongs to the line end
      {std::string(kLine) + "c\rr\n", {"c\rr"}},
      {"total 3\n" + std::string(kLine) + "a\n", {"a"}},
      // Lines of blanks alone are no entries, and do not hide a first "total" line.
      {std::string(kLine) + "a\r\n\r\n \t \r\n" + kLine + "b\n\n", {"a", "b"}},
      {"\r\ntotal 3\n" + std::string(kLine) + "a\n", {"a"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> names;
    for (const ListingEntry& e : ParseUnixListing(r.listing)) names.push_back(e.name);
    EXPECT_EQ(names, r.names) << r.listing;
    names.clear();
    std::string nt = r.listing;
    for (std::size_t at; (at = nt.find(kLine)) != std::string::npos;) {
      nt.replace(at, std::string_view(kLine).size(), "01-15-04  10:31AM 1 ");
    }
    if (nt.find("total") != std::string::npos) continue;  // the NT form has no total line
    for (const ListingEntry& e : ParseNtListing(nt)) names.push_back(e.name);
    EXPECT_EQ(names, r.names) << nt;
  }
}

TEST(NameList, LinesEndAtLf) {
  EXPECT_EQ(NameListLines("a\r\n b \nc.txt\r\r\n\r\n\n \nlast"),
            (std::vector<std::string>{"a", " b ", "c.txt\r", " "}));
  EXPECT_TRUE(NameListLines("no line end").empty());
}

TEST(ListingParser, StyleFromSystemText) {
  EXPECT_EQ(ListingStyleOfSystem(" Windows_NT\r\n"), "NT");
  EXPECT_EQ(ListingStyleOfSystem(" UNIX Type: L8\r\n"), "UNIX");
  EXPECT_EQ(ListingStyleOfSystem(""), "UNIX");  // a failed SYST
}

TEST(FolderSearchMatch, WildcardsOfTheHostSearch) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  } rows[] = {
      {"*.*", "a.txt", true},  {"*.*", "noext", true},   {"*.*", ".hidden", true},
      {"*", "anything", true}, {"*.txt", "a.txt", true}, {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},    {"a?c", "ac", false},     {"*b*b", "abxbb", true},
      {"A*", "abc", false},    {"[ab]", "a", false},     {"[ab]", "[ab]", true},
      {"", "", true},          {"x", "", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchesWildcard(r.pattern, r.name), r.matches) << r.pattern << " " << r.name;
  }
}

TEST(SafeLocalNames, RejectsNamesThatLeaveTheFolder) {
  for (const char* good : {"a.txt", "with space", "..dots", "a..b", "-dash"}) {
    EXPECT_TRUE(IsSafeLocalName(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "../x", "a/../../x", "/etc/x", "a\\b", "cr\r",
                                "lf\nx", std::string("nul\0x", 5)}) {
    EXPECT_FALSE(IsSafeLocalName(bad)) << bad;
  }
}

}  // namespace
}  // namespace velkor::detail
