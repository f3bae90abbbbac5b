/*
 * Encrypts a short text with AES-256-GCM into a printable form and opens it again. Protect gets
 * the key from GetKey, which creates the key file on first use, then packs nonce, cipher text and
 * tag into one blob and writes it as base64 behind a prefix. Unprotect and IsProtected both
 * recognise that form through SplitProtected. Protect reports failure as nullopt, while Unprotect
 * then returns its input unchanged. The key file is the state that calls share, and nothing here
 * overwrites an existing one.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"

namespace kvx::secret {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// A process that lost the race to create the key on a folder without hard links may see the
// winner's file before its bytes are in; this bounds the wait for them.
constexpr int kShortKeyRetries = 50;
// With the count above, the wait is about half a second at most: 50 times 10 ms.
constexpr auto kShortKeyRetryInterval = std::chrono::milliseconds(10);

// The destructor wipes the key on every way out of a scope. A plain memset there could be
// optimised away.
struct KeyBytes {
    unsigned char bytes[kKeySize] = {};
    ~KeyBytes() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

enum class KeyUse { Protect, Unprotect };

// WrongSize is apart from Unusable because it may pass: a file still being written looks like
// that, and GetKey waits on it alone.
enum class KeyRead { Ok, Missing, WrongSize, Unusable };

std::string KeyPath() { return paths::ConfigDir() + "/secret.key"; }

bool ReadExactly(int fd, unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file, so a file cut short after the size check is not taken as a
        // key.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// New protection needs a key that only this user can read; an old value is still opened with a
// key whose mode was widened, since refusing would only lose the user's password.
KeyRead ReadKeyFile(const std::string& path, KeyUse use, KeyBytes* key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A symbolic link fails to open because of O_NOFOLLOW and counts as unusable, not missing, so
    // no key is created for it.
    if (fd < 0) return errno == ENOENT ? KeyRead::Missing : KeyRead::Unusable;
    struct stat st {};
    KeyRead result = KeyRead::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = KeyRead::Unusable;
    } else if (st.st_size != static_cast<off_t>(kKeySize)) {
        result = KeyRead::WrongSize;
    } else if (use == KeyUse::Protect && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        result = KeyRead::Unusable;
    } else if (!ReadExactly(fd, key->bytes, kKeySize)) {
        result = KeyRead::Unusable;
    }
    ::close(fd);
    return result;
}

std::string_view AsText(const unsigned char* bytes, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

enum class CreateResult { Created, Lost, Failed };

// The key is written whole into a private temporary file and then linked to its name, which
// fails when another process got there first: nobody ever sees half a key.
CreateResult CreateKeyFile(const std::string& path, KeyBytes* key) {
    if (!paths::EnsureConfigDir()) return CreateResult::Failed;
    if (RAND_bytes(key->bytes, static_cast<int>(kKeySize)) != 1) return CreateResult::Failed;
    // In the key's own folder, as a hard link cannot cross file systems. mkostemp fills in the X
    // characters in place.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return CreateResult::Failed;
    bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, AsText(key->bytes, kKeySize)) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written) {
        ::unlink(temp.c_str());
        return CreateResult::Failed;
    }
    int linked = ::link(temp.c_str(), path.c_str());
    // Saved at once, as the unlink below may change errno.
    int linkError = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return CreateResult::Created;
    if (linkError == EEXIST) return CreateResult::Lost;
    // A folder without hard links: create the name itself, exclusively.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::Lost : CreateResult::Failed;
    written = WriteAll(fd, AsText(key->bytes, kKeySize)) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    // A short file left under this name would make later calls fail with WrongSize.
    if (!written) {
        ::unlink(path.c_str());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool GetKey(KeyUse use, KeyBytes* key) {
    const std::string path = KeyPath();
    KeyRead read = ReadKeyFile(path, use, key);
    if (read == KeyRead::Ok) return true;
    // Only Protect may create a key, since a new one could not open an old value.
    if (read != KeyRead::Missing || use != KeyUse::Protect) return false;
    switch (CreateKeyFile(path, key)) {
        case CreateResult::Created:
            return true;
        case CreateResult::Failed:
            return false;
        case CreateResult::Lost:
            break;
    }
    // key still holds this process's own losing bytes, and a successful read replaces them. If the
    // winner failed and removed its file, the read gives Missing and the wait ends with false.
    for (int attempt = 0; attempt < kShortKeyRetries; ++attempt) {
        read = ReadKeyFile(path, use, key);
        if (read != KeyRead::WrongSize) return read == KeyRead::Ok;
        std::this_thread::sleep_for(kShortKeyRetryInterval);
    }
    return false;
}

std::string Base64Encode(const std::string& bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock adds: 28
    // bytes need 40 + 1. The resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Strict base64 with padding; EVP_DecodeBlock alone would take blanks and count padding as data.
bool Base64Decode(const std::string& text, std::string* bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // Stops before the padding, so '=' in the middle or more than two at the end is refused.
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!IsBase64Char(text[i])) return false;
    }
    bytes->assign(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes->data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    // 40 characters ending in == decode to 30 bytes; taking off the padding leaves 28.
    if (n < 0 || static_cast<size_t>(n) < padding) return false;
    bytes->resize(static_cast<size_t>(n) - padding);
    return true;
}

// nonce | cipher text | tag, when stored has the protected form.
bool SplitProtected(const std::string& stored, std::string* blob) {
    const size_t prefix = std::strlen(kProtectedPrefix);
    if (stored.compare(0, prefix, kProtectedPrefix) != 0) return false;
    // Base64 of a password of any sane length; a longer text cannot come from Protect.
    if (stored.size() - prefix > (1u << 20)) return false;
    // An empty text gives 28 bytes, nonce and tag alone. The minimum also keeps cipherSize in
    // Unprotect from wrapping.
    return Base64Decode(stored.substr(prefix), blob) && blob->size() >= kNonceSize + kTagSize;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::optional<std::string> Protect(const std::string& plain) {
    // Keeps the result within SplitProtected's limit: 524288 + 28 bytes give 699088 base64
    // characters, below 1048576.
    if (plain.size() > (1u << 19)) return std::nullopt;
    KeyBytes key;
    if (!GetKey(KeyUse::Protect, &key)) return std::nullopt;
    std::string blob(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // New for each call, since GCM must not use a nonce twice with one key; equal texts so give
    // different results.
    if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // The order matters: cipher, nonce length, then key and nonce, and the tag only after the
    // final step. GCM does not pad, so the cipher text is as long as plain and the tag's place is
    // known beforehand.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, out) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + length, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + kNonceSize + plain.size()) != 1) {
        return std::nullopt;
    }
    return std::string(kProtectedPrefix) + Base64Encode(blob);
}

std::string Unprotect(const std::string& stored) {
    std::string blob;
    if (!SplitProtected(stored, &blob)) return stored;
    KeyBytes key;
    if (!GetKey(KeyUse::Unprotect, &key)) return stored;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    const size_t cipherSize = blob.size() - kNonceSize - kTagSize;
    std::string plain(cipherSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // The tag is checked by the final step: a changed text or another user's key fails there.
    std::string tag = blob.substr(kNonceSize + cipherSize);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &length, in + kNonceSize, static_cast<int>(cipherSize)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + length, &final) != 1) {
        // The update step has already written text that the tag did not confirm, so it is wiped,
        // not returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return stored;
    }
    return plain;
}

bool IsProtected(const std::string& stored) {
    // Looks at the form alone and needs no key, so true does not mean that Unprotect will succeed.
    std::string blob;
    return SplitProtected(stored, &blob);
}

}  // namespace kvx::secret
