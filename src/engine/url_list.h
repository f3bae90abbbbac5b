#pragma once
// Plain text files of addresses: "run -i FILE" and the window's Load URLs. The file is read as
// lines (LF or CR LF, the last one with or without a break), so an address is whole wherever it
// lies in the file. A line that is one address of printable ASCII and nothing else (blanks around
// it aside) is that address, up to a '#'. In any other line, every "http://" or "https://" (any
// letter case) starts an address that runs to the next space, control character, byte above 0x7E
// or one of " # ' ( ) < > [ ], except that the brackets of an IPv6 literal right after the scheme
// belong to it ("https://[::1]:8443/a.png"). Scanning goes on inside an address, so one that
// holds another ("http://h/r?u=http://g/p.jpg") yields its tail too.

#include <cstddef>
#include <functional>
#include <string>

namespace kvx {

struct ListedUrl {
    std::string url;
    size_t line = 0;       // from 1
    bool tooLong = false;  // longer than kMaxQueueUrlBytes: reported, never queued
};

// Calls found for every address of the file in file order. False when the file cannot be
// opened; a read error ends the scan there.
bool ScanUrlList(const std::string& path, const std::function<void(const ListedUrl&)>& found);

// Queues every address of the file as a picture, with the page "index.html" of its folder as
// base URL; the number added. When accept is given it sees every address (too long ones too)
// in file order, and only those it accepts are queued.
int LoadUrlsFromFile(const std::string& path,
                     const std::function<bool(const ListedUrl&)>& accept = {});

}  // namespace kvx
