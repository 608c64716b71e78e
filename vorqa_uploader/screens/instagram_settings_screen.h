#pragma once
// The Instagram publishing page: the post texts the phone app copies for a recipient, with the
// clipboard text as they will get it, and whether Instagram shares carry the watermark. It pops
// true after a save; only the save button is locked meanwhile.

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <QCoroTask>

#include "platform/ui/navigator.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace vorqa {

class CreatorBackend;
class SettingsSaveButton;
class TwoCardPage;

namespace ui {
class PlainLabel;
class UiContext;
}

// The texts trimmed, the empty ones left out, joined by a blank line.
QString instagramPreviewText(const QString& caption, const QString& mentions, const QString& credits,
                             const QString& hashtags);

class InstagramSettingsScreen final : public QWidget, public ui::PageActions {
    Q_OBJECT
public:
    static constexpr int sideBySideWidth = 900;

    InstagramSettingsScreen(std::shared_ptr<CreatorBackend> backend, UploaderInstagramSettings settings,
                            QWidget* parent = nullptr);
    ~InstagramSettingsScreen() override;

    QList<QWidget*> pageActions() override;

    QString _preview() const;
    bool _saving() const { return saving_; }
    std::optional<QString> _errorText() const { return error_; }
    bool _sideBySide() const;

    QCoro::Task<void> _save();

private:
    void _refreshPreview();
    QPlainTextEdit* _field(const QString& key, const QString& label, const QString& hint, int lines, int limit,
                           const QString& text, QWidget* parent, QVBoxLayout* column);

    std::shared_ptr<CreatorBackend> backend_;
    std::shared_ptr<ui::UiContext> context_;
    bool saving_ = false;
    std::optional<QString> error_;

    QPointer<SettingsSaveButton> save_;
    TwoCardPage* page_ = nullptr;
    QPlainTextEdit* caption_ = nullptr;
    QPlainTextEdit* mentions_ = nullptr;
    QPlainTextEdit* credits_ = nullptr;
    QPlainTextEdit* hashtags_ = nullptr;
    QCheckBox* watermark_ = nullptr;
    ui::PlainLabel* errorLabel_ = nullptr;
    QLabel* previewLabel_ = nullptr;
    ui::PlainLabel* watermarkLine_ = nullptr;
};

} // namespace vorqa
