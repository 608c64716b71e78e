/*
 * Offers a QR code and a typed code with which a phone approves this computer, and follows that
 * request until it is approved, ends or fails. _start asks the backend for a session and starts
 * two timers, one that calls _poll and one that ends the session at its expiry time. Poll replies
 * are checked against _session, so an answer about an earlier code changes nothing on screen. The
 * visible widgets are derived in redraw from _session, _approving, _errorMessage and _suspended,
 * so code that changes one of these has to call it afterwards. After approval the screen waits for
 * the authentication gate to replace it.
 */
#include "vorqa_uploader/screens/desktop_connect_screen.h"

#include <cstdio>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/qr_code_widget.h"
#include "vorqa_connections/help_and_legal.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/account_suspension.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/timings.h"

namespace vorqa {
namespace {

// Shared by the QR code and the busy indicator that takes its place, so the card keeps its layout
// when approval arrives.
constexpr int codeSide = 180;

// The error text goes in as an argument and not as the format, so a percent sign in it is printed
// as it stands. The temporary UTF-8 buffer lives until the call has returned.
void printLine(const char* prefix, const std::exception_ptr& error)
{
    std::fprintf(stderr, "%s%s\n", prefix, textForm(error).toUtf8().constData());
    std::fflush(stderr);
}

ui::PlainLabel* centred(const QString& text, QWidget* parent)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

// The widgets are built before the first redraw, which touches nearly all of them. With no session
// and no error yet, that redraw shows the loading indicator, and _start then requests the first
// code.
DesktopConnectScreen::DesktopConnectScreen(std::shared_ptr<CreatorBackend> backend, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("connect-screen"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    buildCard();
    // Going back from the suspended page asks for a fresh code, because polling had stopped for
    // the old session and _start discards it.
    suspendedScreen_ = new AccountSuspendedScreen(
        [this] {
            _suspended = false;
            redraw();
            startDetached(_start());
        },
        QStringLiteral("Back"), this);
    stack_->addWidget(suspendedScreen_);

    connect(&_pollTimer, &QTimer::timeout, this, [this] {
        if (timedSession_) startDetached(_poll(timedSession_));
    });
    _expiryTimer.setParent(this);
    connect(&_expiryTimer, &LongTimer::timeout, this, [this] {
        if (timedSession_) _expire(timedSession_);
    });
    // The connection is kept because the lifecycle object outlives this screen, and dispose cuts
    // it without waiting for the widget to be destroyed.
    resumed_ = connect(&ui::AppLifecycle::instance(), &ui::AppLifecycle::resumed, this, [this] { _onResumed(); });
    redraw();
    startDetached(_start());
}

DesktopConnectScreen::~DesktopConnectScreen()
{
    dispose();
}

// Runs once: the gate may call it before the destructor does, and the context's own flag turns the
// second call into a no-op. Coroutines still waiting hold their own reference to the context and
// learn from it that they must not touch the screen.
void DesktopConnectScreen::dispose()
{
    if (context_->disposed()) return;
    context_->dispose();
    _stopTimers();
    disconnect(resumed_);
}

// Stops further ticks but not a request already sent. Its reply is sorted out by the checks after
// the co_await.
void DesktopConnectScreen::_stopTimers()
{
    _pollTimer.stop();
    _expiryTimer.stop();
}

// Compares the pointers, not the codes: each _start makes a new object, so an older session never
// matches. A null session is not current even while _session is null too.
bool DesktopConnectScreen::_isCurrent(const SessionPtr& session) const
{
    return context_->mounted() && session && _session == session;
}

// Ends the session only if it is still the one on screen, so a late expiry cannot wipe a newer
// code. Clearing the session and setting a message makes redraw hide the code and offer the button
// for a new one.
void DesktopConnectScreen::_endSession(const SessionPtr& session, const QString& message)
{
    if (!_isCurrent(session)) return;
    _stopTimers();
    // The caller may have passed _session itself, as _onResumed does through _expire. The
    // parameter is then null from here on and must not be read below.
    _session.reset();
    _approving = false;
    _errorMessage = message;
    redraw();
}

void DesktopConnectScreen::_expire(const SessionPtr& session)
{
    _endSession(session, QString::fromUtf8(expiredText));
}

void DesktopConnectScreen::_onResumed()
{
    // Timers may have been held back while the computer slept.
    if (!context_->mounted() || !_session) return;
    // Written as "not later than now", so a session that expires at this very millisecond already
    // counts as expired. _poll uses the same test.
    if (!(_session->expiresAt > Clock::now())) _expire(_session);
}

QCoro::Task<void> DesktopConnectScreen::_start()
{
    // Local copies live in the coroutine frame, so both outlast the screen if it is destroyed
    // during the co_await. The members could not be read then.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // The old state is cleared before the request, which leaves neither session nor error, and
    // redraw shows the loading indicator until the answer comes.
    _stopTimers();
    _session.reset();
    _errorMessage.reset();
    _approving = false;
    redraw();

    SessionPtr session;
    try {
        session = std::make_shared<const DesktopSession>(co_await backend->startDesktopSignIn());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        printLine("Desktop sign-in setup failed: ", error);
        // The local context is asked before any member is touched. A failure here is not retried
        // by a timer: the message appears with the button, and the user starts again.
        if (context->mounted()) {
            _errorMessage = _cleanError(error);
            redraw();
        }
        co_return;
    }
    if (!context->mounted()) co_return;
    _session = session;
    redraw();

    // With 90 seconds to go, left is 90000 and the expiry timer gets that many milliseconds. With
    // 0 or a negative number the session ends at once and neither timer starts.
    const qint64 left = Clock::now().msecsTo(session->expiresAt);
    if (left <= 0) {
        _expire(session);
        co_return;
    }
    // Set before the timers start, since their handlers read it to know which session a tick
    // belongs to.
    timedSession_ = session;
    // The expiry is the server's: any length, however long, goes through the long timer.
    _expiryTimer.start(std::chrono::milliseconds{left});
    _pollTimer.start(timings().signInPoll);
}

// Asks once about the session and acts on the answer. The parameter is taken by value so that the
// frame keeps the session alive, whatever the members point to by the time the reply comes.
QCoro::Task<void> DesktopConnectScreen::_poll(SessionPtr session)
{
    // One request at a time for a session: if a reply takes longer than the poll interval, the
    // ticks in between return here.
    if (!_isCurrent(session) || _pollingSession == session) co_return;
    if (backend_->isSignedIn()) co_return; // the authentication gate is about to replace the screen
    if (!(session->expiresAt > Clock::now())) {
        _expire(session);
        co_return;
    }
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    _pollingSession = session;
    // Called by the backend while the poll is still running, to swap the code for the busy
    // indicator before the final status is known. It checks the context first, because the screen
    // may have gone by then.
    auto onApproved = [this, context, session] {
        if (!context->mounted() || !_isCurrent(session)) return;
        _approving = true;
        _errorMessage.reset();
        redraw();
    };

    QString status;
    std::exception_ptr error;
    try {
        status = co_await backend->pollDesktopSignIn(*session, onApproved);
    } catch (...) {
        error = std::current_exception();
    }
    // Success and failure both continue from here, so a failed poll also clears _pollingSession.
    // Otherwise every later tick for this session would be turned away.
    if (error) printLine("Desktop sign-in failed: ", error);
    if (!context->mounted()) co_return;
    // A poll for a newer session may have set the marker meanwhile, so only the own one is
    // cleared.
    if (_pollingSession == session) _pollingSession.reset();

    if (error) {
        if (!_isCurrent(session)) co_return;
        // A suspended account ends the polling and brings up its own page. Other failures leave
        // session and timers as they are, so the next tick tries again while the message is shown.
        if (isAccountSuspended(error)) {
            _stopTimers();
            _suspended = true;
        } else {
            _approving = false;
            _errorMessage = _cleanError(error) + QString::fromUtf8(retryingSuffix);
        }
        redraw();
        co_return;
    }
    if (!_isCurrent(session)) co_return; // a new code, an expiry or the end came meanwhile

    // Only the timers stop. The session stays in place, so the screen does not fall back to the
    // loading indicator before the gate replaces it.
    if (status == QLatin1String("approved")) {
        _stopTimers();
    } else if (status == QLatin1String("expired")) {
        _expire(session);
    } else if (status == QLatin1String("cancelled")) {
        _endSession(session, QString::fromUtf8(cancelledText));
    } else if (status == QLatin1String("consumed") || status == QLatin1String("revoked") ||
               status == QLatin1String("signed_out")) {
        _endSession(session, QString::fromUtf8(unavailableText));
    } else if (_errorMessage) {
        // Anything else is "pending": a retried failure is over.
        _errorMessage.reset();
        _approving = false;
        redraw();
    }
}

// Without session or error only the loading indicator shows; with an error alone, the message and
// the button; with both, as after a failed poll, the code stays visible beside them. The labels of
// the session block are left untouched while it is hidden.
void DesktopConnectScreen::redraw()
{
    stack_->setCurrentWidget(_suspended ? static_cast<QWidget*>(suspendedScreen_) : main_);
    loading_->setVisible(!_session && !_errorMessage);
    sessionBlock_->setVisible(bool(_session));
    if (_session) {
        heading_->setText(_approving ? QStringLiteral("CONNECTING SECURELY") : QStringLiteral("SCAN TO CONNECT"));
        // The fully encoded form keeps the percent escapes, so the scanned text is a complete URL.
        const QString link = _session->connectionUri().toString(QUrl::FullyEncoded);
        // A redraw for the same session, such as one after a failed poll, leaves the drawn code
        // alone.
        if (qr_->text() != link) qr_->setText(link);
        codeArea_->setCurrentWidget(_approving ? approvingArea_ : static_cast<QWidget*>(qr_));
        manualCode_->setVisible(!_approving);
        code_->setText(_session->code);
        status_->setText(_approving ? QStringLiteral("Approval received. Signing this computer in\u2026")
                                    : QStringLiteral("Waiting for approval\u2026"));
    }
    error_->setVisible(bool(_errorMessage));
    error_->setText(_errorMessage.value_or(QString()));
    generate_->setVisible(bool(_errorMessage));
}

// Builds the card once and leaves texts and visibility to redraw. Widgets that change later are
// kept in members; the others are reached only through their parents.
void DesktopConnectScreen::buildCard()
{
    main_ = new QScrollArea(this);
    auto* scroll = static_cast<QScrollArea*>(main_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();

    auto* card = new QWidget(content);
    card->setObjectName(QStringLiteral("connect-card"));
    card->setMaximumWidth(540);
    // Lets a plain QWidget paint the background given by the style sheet. The rule names the
    // object, so the child widgets do not inherit it.
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#connect-card { background: %1; border-radius: 20px; }")
                            .arg(ui::colors::card.name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(12);

    auto* mark = new QLabel(card);
    mark->setObjectName(QStringLiteral("brand-mark"));
    QPixmap brand(QStringLiteral(":/assets/brand_mark.png"));
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels and then marked with the ratio: at a ratio of 2 the picture is
    // fitted into 116 by 116 pixels and drawn as 58 by 58, which keeps it sharp.
    brand = brand.scaled(QSize(58, 58) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    brand.setDevicePixelRatio(ratio);
    mark->setPixmap(brand);
    mark->setFixedSize(58, 58);
    column->addWidget(mark, 0, Qt::AlignHCenter);

    auto* title = centred(QStringLiteral("Vorqa World"), card);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Black);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.7);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(centred(QStringLiteral("Open Vorqa World on your phone. In your profile, open \u201CConnected "
                                             "computers\u201D, choose \u201CConnect a computer\u201D and scan this QR "
                                             "code."),
                              card));
    column->addWidget(new HelpAndLegalButton(_launchUserDocument, /*compact=*/false, backend_->config(), card), 0,
                      Qt::AlignHCenter);

    loading_ = new ui::BusyIndicator(card);
    loading_->setObjectName(QStringLiteral("connect-loading"));
    column->addWidget(loading_, 0, Qt::AlignHCenter);

    sessionBlock_ = new QWidget(card);
    sessionBlock_->setObjectName(QStringLiteral("connect-session"));
    auto* block = new QVBoxLayout(sessionBlock_);
    block->setContentsMargins(0, 8, 0, 0);
    block->setSpacing(10);
    heading_ = new QLabel(sessionBlock_);
    heading_->setObjectName(QStringLiteral("connect-heading"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setAlignment(Qt::AlignHCenter);
    QFont headingFont = heading_->font();
    headingFont.setWeight(QFont::Black);
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    heading_->setFont(headingFont);
    setTextColor(heading_, ui::colors::accent);
    block->addWidget(heading_);

    codeArea_ = new QStackedWidget(sessionBlock_);
    codeArea_->setFixedSize(codeSide, codeSide);
    qr_ = new ui::QrCodeWidget(QString(), codeArea_);
    qr_->setObjectName(QStringLiteral("connect-qr"));
    codeArea_->addWidget(qr_);
    approvingArea_ = new QWidget(codeArea_);
    approvingArea_->setObjectName(QStringLiteral("connect-approving"));
    auto* approving = new QVBoxLayout(approvingArea_);
    approving->addWidget(new ui::BusyIndicator(approvingArea_), 0, Qt::AlignCenter);
    codeArea_->addWidget(approvingArea_);
    block->addWidget(codeArea_, 0, Qt::AlignHCenter);

    manualCode_ = new QWidget(sessionBlock_);
    auto* manual = new QVBoxLayout(manualCode_);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(4);
    auto* hint = centred(QStringLiteral("Or enter this code manually"), manualCode_);
    setTextColor(hint, ui::colors::mutedText);
    manual->addWidget(hint);
    code_ = new ui::PlainLabel(QString(), manualCode_);
    code_->setObjectName(QStringLiteral("desktop-code"));
    code_->setAlignment(Qt::AlignHCenter);
    // Makes the code selectable by mouse and keyboard, so it can be copied as well as read.
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont codeFont = code_->font();
    codeFont.setBold(true);
    codeFont.setPointSizeF(codeFont.pointSizeF() * 2.0);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    code_->setFont(codeFont);
    manual->addWidget(code_);
    block->addWidget(manualCode_);

    status_ = centred(QString(), sessionBlock_);
    status_->setObjectName(QStringLiteral("connect-status"));
    block->addWidget(status_);
    column->addWidget(sessionBlock_);

    error_ = centred(QString(), card);
    error_->setObjectName(QStringLiteral("connect-error"));
    setTextColor(error_, ui::colors::warning);
    column->addWidget(error_);
    generate_ = new QPushButton(QStringLiteral("Generate new QR code"), card);
    generate_->setObjectName(QStringLiteral("connect-generate"));
    generate_->setProperty("filled", true);
    generate_->setAutoDefault(false);
    column->addWidget(generate_, 0, Qt::AlignHCenter);
    // Also reachable while a session is still live, after a failed poll. _start then drops that
    // session, and replies to its polls no longer count.
    connect(generate_, &QPushButton::clicked, this, [this] { startDetached(_start()); });

    // At most 540 wide, centred: the side stretches take what the card cannot.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // In a row 1000 wide the card's share would be about 980, but it stops at 540 and the sides
    // get about 230 each. In a row 400 wide it takes about 392.
    row->addWidget(card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch();
    // The scroll area takes ownership of content, which was created without a parent.
    scroll->setWidget(content);
    // The first widget added to a stacked layout becomes the current one, so the card is in front
    // before the suspended page is added.
    stack_->addWidget(main_);
}

} // namespace vorqa
