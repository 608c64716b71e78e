/*
 * Places the program's single window, holds its content and ends the event loop when it closes.
 * runHost() calls placeOnScreen(), then setContent(), then show(), and clearContent() once the
 * loop has ended; bringForward() answers activation requests in between.
 */
#include "host/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>

namespace vorqa::host {

QRect initialWindowGeometry(const QRect& available)
{
    const QSize size = QSize(1280, 720).boundedTo(available.size());
    QRect frame(QPoint(10, 10), size);
    // The size is cut first, so the upper bound never falls below the lower one. With 1290 pixels
    // from x = 64 the range is 64 to 74, and 10 becomes 64.
    frame.moveLeft(
        qBound(available.left(), frame.left(), available.left() + available.width() - size.width()));
    frame.moveTop(qBound(available.top(), frame.top(), available.top() + available.height() - size.height()));
    return frame;
}

HostWindow::HostWindow()
{
    setWindowTitle(QString::fromLatin1(hostWindowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/host/vorqa-world.png")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void HostWindow::setContent(std::unique_ptr<QWidget> root)
{
    // Adding the widget to the layout makes this window its parent and owner, hence release().
    layout()->addWidget(root.release());
}

void HostWindow::clearContent()
{
    while (QLayoutItem* item = layout()->takeAt(0)) {
        // takeAt() hands over only the layout item; the widget would stay a child of the window.
        delete item->widget();
        delete item;
    }
}

void HostWindow::placeOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = initialWindowGeometry(screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720));
    resize(frame.size());
    move(frame.topLeft());
}

void HostWindow::bringForward()
{
    // Clears the minimised bit alone, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted()) qApp->quit();
}

} // namespace vorqa::host
