// Small drawing helpers shared by the models screen's drawing files.
#pragma once

#include <string_view>

namespace velmar {

// Small weak text wrapped at `width` from the cursor.
void wrapped_weak_text(std::string_view text, float width);

}  // namespace velmar
