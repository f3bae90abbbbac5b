#pragma once
// The account of one retrieval: every item it took on ends in exactly one place — stored (a
// picture, or a page read in full), dropped by a rule the user set, failed for a named class of
// reason, or left in the queue when the retrieval ended. Front ends read it at the end; the
// command line's exit status follows from it.
//
// Items taken on: those in the queue when the retrieval starts, every counter URL handed out,
// and every item queued afresh meanwhile (links, the user's additions). A job's re-queue and the
// target of a redirect continue the item they came from. An item that turns out to be one
// already taken on (a duplicate) leaves the account again: it is merged, not counted twice.
//
// Threads: the dispatcher opens and closes the account; jobs and the queue count into it from
// any thread. Counting outside a retrieval (a job run alone, a queue edited between runs) does
// nothing. Opening, and every count that the queue makes, happen under the global lock, so the
// snapshot of the queue at the start and the items queued meanwhile never overlap.

#include <array>
#include <cstdint>
#include <string>

#include "model/queue.h"

namespace kvx {

// Why an item failed for good. The order is the order the summary names them in.
enum class FailureClass : int {
    NotFound,     // 404, 410 or 403 not retried
    Refused,      // another reply that is not retried, a tunnel the proxy refused, a corrupt body
    Certificate,  // the server's certificate did not verify, or TLS could not be set up
    Redirect,     // a redirect refused (to http, to another scheme, not followed) or looping
    RetryLimit,   // every attempt failed (connections, broken transfers, busy servers)
    Storage,      // the picture's file could not be created or written, to the last attempt
    BadAddress,   // the item's URL names no host, no path or a scheme the program does not speak
    Other,        // no memory to keep the item, or an unexpected end of its job
};
inline constexpr int kFailureClassCount = 8;

// How the summary names a class ("not found or forbidden", "certificate", ...).
const char* FailureClassName(FailureClass c);

struct RunAccount {
    uint32_t takenOn = 0;
    uint32_t stored = 0;           // pictures stored, with the already complete ones
    uint32_t alreadyComplete = 0;  // of stored: whole files of earlier runs, left as they were
    uint32_t pagesRead = 0;
    uint32_t dropped = 0;
    std::array<uint32_t, kFailureClassCount> failed{};
    uint32_t merged = 0;  // duplicates: counted in takenOn, and out of it again here
    uint32_t left = 0;    // in the queue when the retrieval ended
    bool ended = false;   // the retrieval has ended; `left` is set

    uint32_t Failed() const;
    // Items not yet in one of the ends: those being retrieved (0 once the retrieval ended).
    int64_t Open() const;
    // Every item taken on was stored or dropped by a rule of the user's.
    bool AllWell() const { return ended && Failed() == 0 && left == 0 && Open() == 0; }
};

// The dispatcher, under the global lock, before it hands out the first job.
void OpenRunAccount(uint32_t queued);
// The dispatcher, once every job has ended.
void CloseRunAccount(uint32_t leftInQueue);

// The running retrieval's account, or the last one's once it ended. Any thread.
RunAccount CurrentRunAccount();
// Forgets the last account (tests, and a front end before its next run).
void ResetRunAccount();

void AccountTakenOn();
void AccountStored(bool alreadyComplete = false);
void AccountPageRead();
void AccountDropped();
void AccountMerged();
// The item failed for good. url is the item's address; reason the last failure its job logged
// (given to the front end as one line, the URL's password masked).
void AccountFailed(FailureClass c, const std::string& url, const std::string& reason);

// A failed attempt's item went back to the queue with this result: continued when added, merged
// as a duplicate, dropped when a mask now excludes it or the user's abort refused it, and failed
// otherwise (for onLimit once its attempts are used up).
void AccountRequeued(QueueAddResult result, FailureClass onLimit, bool userAborted,
                     const std::string& url, const std::string& reason);

// One line for people and scripts: "Stored 230, pages read 5, dropped by your rules 4, failed 12
// (not found or forbidden 10, certificate 2), left in the queue 0". The parenthesis names the
// classes that occurred, in their order, and appears only when something failed.
std::string AccountLine(const RunAccount& a);

}  // namespace kvx
