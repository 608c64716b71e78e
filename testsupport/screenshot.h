#pragma once
// One PNG per screen in the test output folder, for a person to look at.

#include <QDir>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include "testsupport/test_output.h"

namespace vorqa::test {

// Lays `widget` out at `size` (its size hint when empty), renders it and writes
// "<test output>/<name>.png"; returns the path, empty when the file could not be written.
inline QString saveScreenshot(QWidget* widget, const QString& name, QSize size = {})
{
    if (!widget) return {};
    if (!size.isValid() || size.isEmpty()) size = widget->size().isEmpty() ? widget->sizeHint() : widget->size();
    if (!size.isValid() || size.isEmpty()) size = QSize(640, 480);
    widget->resize(size);
    if (!widget->isVisible()) widget->show();
    widget->ensurePolished();
    const QPixmap pixmap = widget->grab();
    const QString path = QDir(testOutputDir()).filePath(name + QStringLiteral(".png"));
    return pixmap.save(path, "PNG") ? path : QString();
}

} // namespace vorqa::test
