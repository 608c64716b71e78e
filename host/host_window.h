#pragma once
// The one top-level window: the application's root fills it; closing it ends the program.

#include <memory>

#include <QRect>
#include <QWidget>

namespace vorqa::host {

inline constexpr char hostWindowTitle[] = "Vorqa World";

// 1280x720 at (10, 10), in logical pixels, kept inside `available` (the screen without its
// panels): shrunk to fit, then moved in. Qt scales logical pixels to the screen.
QRect initialWindowGeometry(const QRect& available);

class HostWindow final : public QWidget {
    Q_OBJECT
public:
    HostWindow();

    // The application's root widget as the whole content.
    void setContent(std::unique_ptr<QWidget> root);
    // Deletes the content: its screens end their work while the event loop still runs.
    void clearContent();
    // Size and position on the primary screen, before the first show().
    void placeOnScreen();
    // A second copy asked for us: out of the minimised state and to the front.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace vorqa::host
