#pragma once
// Counting and cutting text by user-perceived characters (extended grapheme clusters), not by
// UTF-16 units: "👍🏽" is one character, and so is "e" with a combining accent.

#include <QString>

namespace vorqa {

// The number of grapheme clusters in `text`.
int graphemeCount(const QString& text);

// The first `n` grapheme clusters of `text` (all of it when it has fewer; empty for n <= 0).
QString leftGraphemes(const QString& text, int n);

// The UTF-16 position just after the first `n` grapheme clusters of `text`.
qsizetype graphemeBoundary(const QString& text, int n);

} // namespace vorqa
