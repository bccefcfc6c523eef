// Reading directory listings: the entries of a LIST text in the "NT" or "UNIX" style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::detail {

struct ListingEntry {
  std::string name;  // as the field cutting leaves it: spaces inside kept, "a -> b" for links
  bool isFolder = false;
  std::string line;  // the listing line, trimmed, without its CR LF
};

// Drops one leading field: the text from the first space on, trimmed at both ends; a text
// without a space comes back trimmed only.
std::string_view CutField(std::string_view text);

// "01-15-04  10:30AM       <DIR>          old logs" -> folder "old logs";
// "01-15-04  10:31AM              1234 a b.txt"    -> file "a b.txt".
std::vector<ListingEntry> ParseNtListing(std::string_view listing);

// "drwxr-xr-x   2 ftp ftp 4096 Jan 15 10:30 my dir" -> folder "my dir". A first line
// "total 12" is skipped (vsftpd and proftpd send none); links and other types are files.
std::vector<ListingEntry> ParseUnixListing(std::string_view listing);

// `style` "NT" takes the NT parser, anything else the UNIX one. Only lines that end with
// CR LF are read; text after the last CR LF is ignored.
std::vector<ListingEntry> ParseListing(std::string_view listing, std::string_view style);

// The listing style the server's SYST text implies: "NT" when it holds "NT", else "UNIX".
std::string ListingStyleOfSystem(std::string_view systemText);

}  // namespace velkor::detail
