// Reading directory listings: the entries of a LIST text in the "NT" or "UNIX" style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::detail {

struct ListingEntry {
  // Every byte after the one blank that follows the date ("UNIX") or size ("NT") field, spaces
  // at either end included; for a link, the part before " -> ".
  std::string name;
  bool isFolder = false;
  bool isLink = false;  // "UNIX" type letter l: the server follows it for RETR
  std::string line;     // the listing line without its line end or leading blanks
};

// A line ends at LF, with one CR before it left off as well (servers send both forms); text
// after the last LF is not a line, and a line of blanks alone is no entry.

// "01-15-04  10:30AM       <DIR>          old logs" -> folder "old logs";
// "01-15-04  10:31AM              1234 a b.txt"    -> file "a b.txt".
// The blanks that pad "<DIR>" to the width of the size column are not part of the name.
std::vector<ListingEntry> ParseNtListing(std::string_view listing);

// "drwxr-xr-x   2 ftp ftp 4096 Jan 15 10:30 my dir" -> folder "my dir";
// "lrwxrwxrwx   1 ftp ftp    2 Jan 15 10:30 b -> a" -> link "b". A first line "total 12" is
// skipped (vsftpd and proftpd send none); other types are files.
std::vector<ListingEntry> ParseUnixListing(std::string_view listing);

// `style` "NT" takes the NT parser, anything else the UNIX one. A line of neither form names
// its last field.
std::vector<ListingEntry> ParseListing(std::string_view listing, std::string_view style);

// The listing style the server's SYST text implies: "NT" when it holds "NT", else "UNIX".
std::string ListingStyleOfSystem(std::string_view systemText);

}  // namespace velkor::detail
