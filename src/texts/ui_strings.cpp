#include "texts/ui_strings.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace kvx {

std::atomic<bool> UiTextsChanged{false};

namespace {

// nullptr means "the built-in text": the zero-initialised table is valid before any
// constructor has run, and a reset is one store per slot.
std::array<std::atomic<const std::string*>, kUiStringCount> gRuntime{};

// Every text a language file brought in, per slot. Texts are only ever added here (and reused
// when the same text comes back), never freed while readers may hold them, so a reference
// from UiText outlives any number of language switches. Guarded by gOwnedMutex; readers never
// touch it.
std::mutex gOwnedMutex;
std::array<std::vector<std::unique_ptr<const std::string>>, kUiStringCount> gOwned;

const std::array<std::string, kUiStringCount>& BuiltinTable() {
    static const std::array<std::string, kUiStringCount> table = [] {
        std::array<std::string, kUiStringCount> t;
        for (int i = 0; i < kUiStringCount; ++i) t[i] = std::string(BuiltinUiTextView(i));
        return t;
    }();
    return table;
}

const std::string kEmpty;

bool InRange(int slot) { return slot >= 0 && slot < kUiStringCount; }

}  // namespace

const std::string& UiText(int slot) {
    if (!InRange(slot)) return kEmpty;
    const std::string* p = gRuntime[slot].load(std::memory_order_acquire);
    return p ? *p : BuiltinTable()[slot];
}

const std::string& BuiltinUiText(int slot) {
    if (!InRange(slot)) return kEmpty;
    return BuiltinTable()[slot];
}

void ReplaceUiText(int slot, std::string text) {
    if (!InRange(slot)) return;
    std::lock_guard<std::mutex> lock(gOwnedMutex);
    auto& owned = gOwned[slot];
    const std::string* chosen = nullptr;
    for (const auto& t : owned) {
        if (*t == text) {
            chosen = t.get();
            break;
        }
    }
    if (!chosen) {
        owned.push_back(std::make_unique<const std::string>(std::move(text)));
        chosen = owned.back().get();
    }
    gRuntime[slot].store(chosen, std::memory_order_release);
}

void ResetUiStrings() {
    for (auto& p : gRuntime) p.store(nullptr, std::memory_order_release);
}

void ReleaseUiStringsAtExit() {
    ResetUiStrings();
    std::lock_guard<std::mutex> lock(gOwnedMutex);
    for (auto& owned : gOwned) owned.clear();
}

}  // namespace kvx
