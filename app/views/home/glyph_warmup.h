#pragma once
// A reply holding every printable ASCII character in each font a reply is
// drawn with: prose, bold, italic, both, inline code, three heading sizes,
// and a code block. Drawn once out of sight, it fills the window's glyph
// caches, which otherwise fill the first time a font shows a character: a
// few milliseconds per font, all inside the frame that first scrolls a code
// block or heading into view.
#include "views/home/message_blocks.h"

#include <QList>

namespace orvel {

QList<MessageBlock> glyphWarmupBlocks();

} // namespace orvel
