#pragma once
// The main window's page stack. Dialogs are window-modal and opened with open(), never exec(): a
// nested event loop would run other coroutines inside this one's await.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QVariant>
#include <QCoroTask>

#include <memory>
#include <vector>

namespace vorqa::ui {

// A page that brings its own top-bar actions (Refresh, Save…): push() shows them after the
// caller's, so whoever pushes the page need not know them.
class PageActions {
public:
    virtual ~PageActions() = default;
    virtual QList<QWidget*> pageActions() = 0;
};

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    // The first page (the home) is the stack's first widget: addWidget() it before any push.
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator that `widget` is shown in (a page, a widget on a page, or a dialog opened over
    // one); nullptr when there is none.
    static Navigator* of(const QWidget* widget);

    // Opens the dialog and resumes with its result when it finishes, or with QDialog::Rejected when
    // it is destroyed first (a dialog dies with its parent screen and then emits only destroyed).
    // A finished dialog is deleted afterwards (deleteLater). The await resumes from the event loop,
    // never inside the signal: the screen may be in the middle of its destructor. A dialog whose
    // parent lies in a navigator is recorded there, so that popToFirst() closes it and a push hides it.
    static QCoro::Task<int> showDialog(QDialog* dialog);

    // Shows `page` above the current one under a top bar: back ("navigator-back"), the title and
    // the actions given, then those a PageActions page brings. Resumes with the value given to
    // pop(), or none when the page is left by back or popToFirst(). The navigator owns the page and
    // deletes it after it is removed.
    QCoro::Task<QVariant> push(QWidget* page, QString title, QList<QWidget*> actions = {});

    // Removes the top page and resumes its push with `value`; nothing when only the first page is left.
    void pop(QVariant value = {});

    // Closes every dialog and page above the first one, from the top down; busy dialogs are forced
    // closed. Every awaiter resumes, from the event loop, with none or QDialog::Rejected.
    void popToFirst();

    // Pages above the first one.
    int depth() const;

    // The back button of a pushed page follows `enabled` (a page refuses back while it saves).
    void setBackEnabled(QWidget* page, bool enabled);

    struct Entry; // one pushed page and its awaiter

signals:
    void pagesChanged();

private:
    void recordDialog(QDialog* dialog);
    void afterDialogOpened(QDialog* dialog);
    void forgetDialog(QDialog* dialog);
    // 0 for the first page (or outside every pushed page), else the pushed page's depth.
    int levelOf(const QWidget* widget) const;
    void removeTop(const QVariant& value);
    void showDialogsOfTop();

    std::vector<std::shared_ptr<Entry>> pages_;
    std::vector<QPointer<QDialog>> dialogs_;
};

} // namespace vorqa::ui
