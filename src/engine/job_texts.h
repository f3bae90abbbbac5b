#pragma once
// Texts of the job's reports that the numbered string table has no entry for. English only;
// they are shown and logged like the numbered ones.

namespace kvx::job_texts {

// A coded body that is not a valid stream, or that decodes to more than its limit.
inline constexpr const char* kCorruptBody = "Corrupt body; retrieval cancelled.";
inline constexpr const char* kBombDetail = "(decoded: %u bytes from %u coded bytes).";
// The server sent more than its Content-Length; the picture keeps the announced length.
inline constexpr const char* kLongerThanAnnounced =
    "Server sent more data than announced; the rest was not stored";
inline constexpr const char* kAnnouncedDetail = "(expected: %u).";
// A redirect whose target cannot be queued.
inline constexpr const char* kRedirectRetryLimit = "Redirection not followed - too many attempts:";
inline constexpr const char* kRedirectBadUrl = "Redirection error - bad new URL:";
// A redirect back to a URL its own chain has already led through.
inline constexpr const char* kRedirectLoop = "Redirection not followed - it loops back to:";
// A reply that contradicts itself or the request (detail: how), or whose header is beyond bounds.
inline constexpr const char* kBrokenReply = "Broken reply:";
inline constexpr const char* kHeaderTooLarge = "header longer than %u bytes or %u lines";
// A header field longer than the reader holds; the rest of the reply is used.
inline constexpr const char* kFieldTooLong = "Header field too long; dropped:";
// A picture whose body holds no byte.
inline constexpr const char* kEmptyBody = "Empty body; nothing stored:";
// A continued file that the server reports complete.
inline constexpr const char* kAlreadyComplete = "Already complete:";

}  // namespace kvx::job_texts
