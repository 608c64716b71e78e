/*
 * Steps through a text with Qt's boundary finder, either counting the boundaries after the start
 * or stopping at the nth, where leftGraphemes cuts.
 */
#include "platform/grapheme_clusters.h"

#include <QTextBoundaryFinder>

namespace vorqa {

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

qsizetype graphemeBoundary(const QString& text, int n)
{
    if (n <= 0) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once the text has run out: with two clusters and n = 5, the third
        // step ends here.
        if (next < 0) return text.size();
        position = next;
    }
    return position;
}

QString leftGraphemes(const QString& text, int n)
{
    return text.left(graphemeBoundary(text, n));
}

} // namespace vorqa
