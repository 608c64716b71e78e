#pragma once
// Stand-ins for the two platform pieces that would reach outside the test: the URL launcher and the
// file pickers. Both record what they were asked and answer as the test told them.

#include <deque>
#include <optional>
#include <stdexcept>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/ui/file_picker.h"
#include "platform/ui/url_launcher.h"

namespace vorqa::test {

// Records every address that passed the allow-list; answers from `answers` in order, then `fallback`.
class FakeUrlLauncher final : public ui::UrlLauncher {
public:
    struct Throw {
        std::string message = "launcher failed";
    };
    using Answer = std::variant<bool, Throw>;

    QList<QUrl> opened;
    std::deque<Answer> answers;
    Answer fallback = true;

    void answer(Answer next) { answers.push_back(std::move(next)); }

protected:
    QCoro::Task<bool> launch(QUrl url) override
    {
        opened.append(url);
        Answer next = fallback;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        if (const auto* failure = std::get_if<Throw>(&next)) throw std::runtime_error(failure->message);
        co_return std::get<bool>(next);
    }
};

// Records every request; file and folder answers are queued separately, so a test may tell them in
// any order. With no answer queued the user cancels.
class FakeFilePicker final : public ui::FilePicker {
public:
    struct FilesCall {
        QString title;
        QStringList filters;
        bool multiple = false;
    };
    QList<FilesCall> fileCalls;
    QStringList folderCalls;
    std::deque<QStringList> fileAnswers;
    std::deque<std::optional<QString>> folderAnswers;

    void answerFiles(QStringList files) { fileAnswers.push_back(std::move(files)); }
    void answerFolder(std::optional<QString> folder) { folderAnswers.push_back(std::move(folder)); }

    QCoro::Task<QStringList> openFiles(QString title, QStringList filters, bool multiple) override
    {
        fileCalls.append({title, filters, multiple});
        QStringList answer;
        if (!fileAnswers.empty()) {
            answer = fileAnswers.front();
            fileAnswers.pop_front();
        }
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> openFolder(QString title) override
    {
        folderCalls.append(title);
        std::optional<QString> answer;
        if (!folderAnswers.empty()) {
            answer = folderAnswers.front();
            folderAnswers.pop_front();
        }
        co_return answer;
    }
};

} // namespace vorqa::test
