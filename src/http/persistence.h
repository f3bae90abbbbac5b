#pragma once
// Whether a connection may carry the next request once this exchange is over: what the request
// asked for, and what the reply's status line and Connection fields allow.

#include <string>
#include <string_view>

namespace kvx {

// The request text asks for a persistent connection: its Connection (or Proxy-Connection) field
// names keep-alive and not close, or it is HTTP/1.1 without such a field.
bool RequestAsksToKeep(std::string_view request);

// Sets the Connection field of a composed request (Proxy-Connection for a request to a proxy)
// to keep-alive, adding the field when the request has none.
void AskToKeep(std::string& request);

// What a reply's header says about its connection, gathered line by line.
struct ReplyPersistence {
    bool http11 = false;     // the status line is HTTP/1.1 or later
    bool close = false;      // a Connection field names close
    bool keepAlive = false;  // a Connection field names keep-alive
};

void NoteReplyStatus(std::string_view statusLine, ReplyPersistence& persistence);
// One header line without its line end.
void NoteReplyField(std::string_view line, ReplyPersistence& persistence);
// HTTP/1.1 unless it says close; HTTP/1.0 only when it says keep-alive and not close.
bool ReplyAllowsKeep(const ReplyPersistence& persistence);

}  // namespace kvx
