#pragma once
// The profile dialog: the display name and the profile photo of the signed-in account. A chosen
// photo is made into a 512 x 512 JPEG in a worker before anything is sent; while it is prepared
// or saved every control is disabled and the dialog cannot be dismissed.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QCoroTask>

#include "platform/ui/guarded_dialog.h"
#include "vorqa_uploader/backend/desktop_session.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vorqa {

class CreatorBackend;

namespace ui {
class GraphemeLimit;
class PlainLabel;
class UiContext;
}

// The round picture of the dialog: a given image, else a person icon.
class ProfileAvatar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 112;
    explicit ProfileAvatar(QWidget* parent = nullptr);
    void setImage(std::optional<QImage> image);
    bool hasImage() const { return image_.has_value(); }
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> image_;
};

class ProfilePhotoDialog final : public ui::GuardedDialog {
    Q_OBJECT
public:
    static constexpr int nameLimit = 80;

    ProfilePhotoDialog(std::shared_ptr<CreatorBackend> backend, SharedDesktopAccount account, QWidget* parent = nullptr);
    ~ProfilePhotoDialog() override;

    // The account as saved, or null when nothing was saved.
    SharedDesktopAccount savedAccount() const { return saved_; }

    bool _nameChanged() const;
    std::optional<QByteArray> _preparedPhoto() const { return prepared_; }
    std::optional<QString> _errorText() const { return error_; }

    QCoro::Task<void> _choose();
    QCoro::Task<void> _save(bool remove = false);

private:
    void redraw();
    // The name rule's message, or none when the name may be saved.
    std::optional<QString> nameProblem() const;
    QCoro::Task<void> loadStoredPhoto();

    std::shared_ptr<CreatorBackend> backend_;
    SharedDesktopAccount account_;
    SharedDesktopAccount saved_;
    std::shared_ptr<ui::UiContext> context_;
    QString initialName_;
    std::optional<QByteArray> prepared_;
    std::optional<QString> error_;
    std::optional<QString> nameError_;

    ProfileAvatar* avatar_ = nullptr;
    QLineEdit* name_ = nullptr;
    ui::GraphemeLimit* limit_ = nullptr;
    ui::PlainLabel* nameErrorLabel_ = nullptr;
    QPushButton* choose_ = nullptr;
    ui::PlainLabel* errorLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace vorqa
