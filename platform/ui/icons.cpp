/*
 * Draws named icons from a ligature font in the resources and registers the text fonts. Each
 * family name is worked out on first use and kept for the life of the process, an empty one after
 * a failure too, so a failed load is not tried again. icon() lays the name out as text and paints
 * it only if it comes out as a single glyph.
 */
#include "platform/ui/icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

#include "platform/ui/palette.h"

namespace vorqa::ui {
namespace {

QString registerFont(const QString& resource)
{
    const int id = QFontDatabase::addApplicationFont(resource);
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

// The icon font draws a name as one glyph (a ligature); an unknown name stays several letters.
std::optional<QGlyphRun> glyphOf(const QString& name, const QFont& font)
{
    QTextLayout layout(name, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // Both counts matter: letters from different fonts would make several runs, and plain letters
    // of one font make one run with several glyphs.
    if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1) return std::nullopt;
    return runs.first();
}

} // namespace

QString iconFontFamily()
{
    static const QString family = registerFont(QStringLiteral(":/vorqa/fonts/MaterialIcons-Regular.ttf"));
    return family;
}

QString loadAppFonts()
{
    static const QString family = [] {
        const QString regular = registerFont(QStringLiteral(":/vorqa/fonts/DejaVuSans.ttf"));
        // Registered for its effect alone; the family returned is the regular file's, whether or
        // not this load succeeds.
        registerFont(QStringLiteral(":/vorqa/fonts/DejaVuSans-Bold.ttf"));
        return regular;
    }();
    return family;
}

QIcon icon(const QString& name, int px, QColor color)
{
    const QString family = iconFontFamily();
    if (family.isEmpty() || name.isEmpty() || px <= 0) return {};
    QFont font(family);
    font.setPixelSize(px);
    const auto glyph = glyphOf(name, font);
    if (!glyph) return {};
    if (!color.isValid()) color = colors::text;

    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(px, px) * scale);
        // At px 24 the two pixmaps have 24 and 48 device pixels a side but both measure 24 logical
        // ones, so the same rectangle serves for drawing.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(color);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, px, px), Qt::AlignCenter, name);
        // The painter must let go of the pixmap before it is copied below.
        painter.end();
        result.addPixmap(pixmap, QIcon::Normal);
        QPixmap disabled = pixmap;
        QPainter dim(&disabled);
        // SourceIn keeps the alpha already there and replaces the colour, so the fill tints the
        // glyph and leaves its surroundings transparent.
        dim.setCompositionMode(QPainter::CompositionMode_SourceIn);
        dim.fillRect(disabled.rect(), colors::mutedText);
        dim.end();
        result.addPixmap(disabled, QIcon::Disabled);
    }
    return result;
}

} // namespace vorqa::ui
