/*
 * Tests the small widgets by their visible results: rendered pixels, laid-out sizes and the text
 * left after simulated typing. The QR tests grab the widget into an image, then either let the
 * zbarimg program read it or compare single pixels. The grapheme tests attach a GraphemeLimit to
 * real edit fields and check text, counter and cursor together. zbarimg must be installed for the
 * scanner test to pass.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "platform/grapheme_clusters.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/icons.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/qr_code_widget.h"
#include "testsupport/screenshot.h"
#include "testsupport/test_output.h"
#include "vorqa_connections/dialog_text.h"

namespace vorqa::ui {
namespace {

// Goes through a PNG file because zbarimg reads files. With --raw it prints the bare content and a
// newline, which is why callers expect the text plus "\n".
QString decodeQr(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(image.save(path, "PNG"));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // If zbarimg is missing this fails at once, and the output read below is empty.
    EXPECT_TRUE(zbar.waitForFinished(30000));
    return QString::fromUtf8(zbar.readAllStandardOutput());
}

TEST(QrCode, ScannerReadsExactlyTheText)
{
    const QString link = QStringLiteral("vorqaworld://desktop-connect?code=K7P2-9QXM");
    QWidget frame;
    auto* column = new QVBoxLayout(&frame);
    column->setContentsMargins(24, 24, 24, 24);
    auto* qr = new QrCodeWidget(link, &frame);
    column->addWidget(qr);
    EXPECT_EQ(qr->size(), QSize(180, 180));
    // The smallest QR code has 21 modules per row, so more than 20 means that encoding succeeded.
    EXPECT_GT(qr->moduleCount(), 20);
    // 228 is the 180 px code plus the 24 px margin on both sides.
    test::saveScreenshot(&frame, QStringLiteral("qr"), QSize(228, 228));
    EXPECT_EQ(decodeQr(qr->grab().toImage()), link + QLatin1Char('\n'));

    // "+", "%20" and "%26" would come back changed if anything on the way decoded or re-encoded
    // the address.
    const QString special = QStringLiteral("vorqaworld://desktop-connect?code=a+b%20c&next=x%26y");
    qr->setText(special);
    EXPECT_EQ(decodeQr(qr->grab().toImage()), special + QLatin1Char('\n'));
}

TEST(QrCode, ModulesHaveIntegerEdgesAndTheCornersAreWhite)
{
    QrCodeWidget qr(QStringLiteral("vorqaworld://desktop-connect?code=ABCD"));
    const QImage image = qr.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb dark = qRgb(0x07, 0x18, 0x15);
    // The top-left finder pattern starts exactly at the inset, with no blended seam pixel.
    EXPECT_EQ(image.pixel(20, 20), dark);
    EXPECT_EQ(image.pixel(19, 20), qRgb(255, 255, 255));
    // This text needs 29 modules, so x = 30 lies in module 2, which covers 29 to 33. Row 2, column
    // 2 belongs to the dark centre of the finder pattern.
    EXPECT_EQ(image.pixel(30, 30), dark);
    // The top row of a finder pattern is seven dark modules. With 29 modules the loop covers x =
    // 20 to 52, and a light pixel between modules would fail it.
    for (int x = 20; x < 20 + 140 * 7 / qr.moduleCount(); ++x) EXPECT_EQ(image.pixel(x, 20), dark) << x;
}

TEST(QrCode, TooLongTextLeavesTheSquareBlank)
{
    // A QR code holds at most 2953 bytes at level L, so 8000 cannot be encoded.
    QrCodeWidget qr(QString(8000, QLatin1Char('x')));
    EXPECT_EQ(qr.moduleCount(), 0);
    const QImage image = qr.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 20; y < 160; y += 7) {
        // ASSERT stops at the first wrong pixel instead of reporting hundreds.
        for (int x = 20; x < 160; x += 7) ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255));
    }
}

TEST(GraphemeLimit, CutsAtClustersAndKeepsTheCursor)
{
    // A thumb and a skin tone modifier: two code points, each a surrogate pair, so four UTF-16
    // units but one cluster.
    const QString thumb = QStringLiteral("👍🏽");
    EXPECT_EQ(thumb.size(), 4);
    EXPECT_EQ(graphemeCount(thumb), 1);
    EXPECT_EQ(graphemeCount(QStringLiteral("e\u0301a")), 2);
    EXPECT_EQ(leftGraphemes(QStringLiteral("👍🏽abc"), 1), thumb);
    EXPECT_EQ(leftGraphemes(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    EXPECT_EQ(leftGraphemes(QStringLiteral("ab"), 0), QString());

    QWidget form;
    auto* edit = new QLineEdit(&form);
    GraphemeLimit limit(edit, 80);
    EXPECT_EQ(limit.counter()->text(), QStringLiteral("0/80"));
    // 81 clusters are 324 UTF-16 units. Keeping 80 of them shows that the limit counts clusters,
    // as 80 units would hold only 20 thumbs.
    edit->setText(thumb.repeated(81));
    EXPECT_EQ(edit->text(), thumb.repeated(80));
    EXPECT_EQ(limit.count(), 80);
    EXPECT_EQ(limit.counter()->text(), QStringLiteral("80/80"));

    // A character typed in the middle of a full field: the tail is cut, the cursor stays after it.
    auto* name = new QLineEdit(&form);
    GraphemeLimit short3(name, 3);
    name->setText(QStringLiteral("abc"));
    name->setCursorPosition(1);
    // Typing gives "aXbc", four clusters, so "c" is dropped. Resetting the text could move the
    // cursor to the end, hence the check for position 2.
    QTest::keyClicks(name, QStringLiteral("X"));
    EXPECT_EQ(name->text(), QStringLiteral("aXb"));
    EXPECT_EQ(name->cursorPosition(), 2);
}

TEST(GraphemeLimit, PlainTextEdit)
{
    QWidget form;
    auto* edit = new QPlainTextEdit(&form);
    GraphemeLimit limit(edit, 5);
    // "b" and its combining accent count once, so the five clusters kept are six UTF-16 units.
    edit->setPlainText(QStringLiteral("ab\u0301cdefg"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("ab\u0301cde"));
    EXPECT_EQ(limit.counter()->text(), QStringLiteral("5/5"));
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(1);
    // textCursor() returns a copy, so the move takes effect only when it is set back.
    edit->setTextCursor(cursor);
    QTest::keyClicks(edit, QStringLiteral("Z"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("aZb\u0301cd"));
    EXPECT_EQ(edit->textCursor().position(), 2);
}

TEST(PlainLabel, MarkupIsShownLiterally)
{
    const QString name = QStringLiteral("<b>x</b>");
    EXPECT_TRUE(Qt::mightBeRichText(name)); // what a plain QLabel would have guessed
    PlainLabel label(name);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), name);
    // Laid out as eight characters, not as a bold "x".
    EXPECT_GE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(name));

    auto* paragraph = plainParagraph(QStringLiteral("a<img src=\"file:///etc/passwd\">b"), nullptr);
    EXPECT_EQ(paragraph->textFormat(), Qt::PlainText);
    EXPECT_TRUE(paragraph->wordWrap());
    // Created without a parent, so nothing else would delete it.
    delete paragraph;

    const QString tip = plainToolTip(QStringLiteral("a<b>x.jpg & \"y\"\nz"));
    // Rendering the tip as HTML and reading it back shows what a user would see, whichever escapes
    // were chosen.
    QTextDocument document;
    document.setHtml(tip);
    QString shown = document.toPlainText();
    // Qt documents mark a line break inside a paragraph with U+2028, so it counts as the newline
    // here.
    shown.replace(QChar(0x2028), QLatin1Char('\n'));
    EXPECT_EQ(shown, QStringLiteral("a<b>x.jpg & \"y\"\nz"));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
}

TEST(PlainLabel, LineLimitEndsInAnEllipsis)
{
    const QString longName =
        QStringLiteral("A long collection name that will never fit on two short lines of this label at all");
    PlainLabel label(longName, nullptr, 2);
    // The cut depends on the current width, so the size is set before asking.
    label.resize(160, 200);
    EXPECT_TRUE(label.isElided());
    EXPECT_EQ(label.heightForWidth(160), 2 * label.fontMetrics().lineSpacing());
    EXPECT_EQ(label.text(), longName); // the whole text stays readable through text()
    label.setText(QStringLiteral("Short"));
    EXPECT_FALSE(label.isElided());
    EXPECT_EQ(label.heightForWidth(160), label.fontMetrics().lineSpacing());
}

TEST(Icons, NamedIconsAndTheAppFont)
{
    EXPECT_FALSE(iconFontFamily().isEmpty());
    EXPECT_EQ(loadAppFonts(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("DejaVu Sans"));
    const QIcon back = icon(QStringLiteral("arrow_back"), 24);
    ASSERT_FALSE(back.isNull());
    const QImage image = back.pixmap(24, 24).toImage();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 128;
    }
    // Of 576 pixels, between 21 and 287 must be mostly opaque, so both an empty picture and a
    // filled square fail.
    EXPECT_GT(painted, 20);
    EXPECT_LT(painted, 24 * 24 / 2);
    EXPECT_TRUE(icon(QStringLiteral("no_such_icon_name"), 24).isNull());
}

} // namespace
} // namespace vorqa::ui
