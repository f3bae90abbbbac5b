// Placeholder until the table is built: every slot is empty.
#include "texts/ui_strings.h"

namespace kvx {
namespace {
const std::string kEmpty;
}
const std::string& UiText(int) { return kEmpty; }
const std::string& BuiltinUiText(int) { return kEmpty; }
void ReplaceUiText(int, std::string) {}
void ResetUiStrings() {}
void ReleaseUiStringsAtExit() {}
}  // namespace kvx
