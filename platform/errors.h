#pragma once
// The one family of failures. Every kind carries a user-facing message() and a text form
// toString(); what() is the text form. No Qt here: the codec layer throws these too.

#include <chrono>
#include <exception>
#include <string>

namespace vorqa {

class Error : public std::exception {
public:
    const std::string& message() const noexcept { return message_; }
    const std::string& toString() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

protected:
    Error(std::string message, std::string text) : message_(std::move(message)), text_(std::move(text)) {}

private:
    std::string message_;
    std::string text_;
};

// A failure whose message is the text shown to the user. Text form "Bad state: <message>".
class StateError : public Error {
public:
    explicit StateError(std::string message) : Error(message, "Bad state: " + message) {}
};

// The StateError the callable-function invoker raises for a server's error reply.
class ServerReplyError final : public StateError {
public:
    explicit ServerReplyError(std::string message) : StateError(std::move(message)) {}
};

// Bad input, unusable names, refused decoder output. Text form "FormatException: <message>".
class FormatError final : public Error {
public:
    explicit FormatError(std::string message) : Error(message, "FormatException: " + message) {}
};

// A failure of one of the sign-in client's plug-ins, with its code: "[<plugin>/<code>] <message>".
// The message may be empty (none).
class ServiceClientError : public Error {
public:
    ServiceClientError(std::string plugin, std::string code, std::string message)
        : Error(message, "[" + plugin + "/" + code + "] " + message), plugin_(std::move(plugin)), code_(std::move(code)) {}
    const std::string& plugin() const noexcept { return plugin_; }
    const std::string& code() const noexcept { return code_; }

private:
    std::string plugin_;
    std::string code_;
};

// An authentication failure: "[firebase_auth/<code>] <message>".
class AuthError final : public ServiceClientError {
public:
    static constexpr const char* pluginName = "firebase_auth";
    AuthError(std::string code, std::string message)
        : ServiceClientError(pluginName, std::move(code), std::move(message)) {}
};

// This computer's desktop session has ended; one fixed text.
class DesktopSessionRevokedException final : public Error {
public:
    static constexpr const char* text = "This computer was signed out. Scan a new QR code to reconnect.";
    DesktopSessionRevokedException() : Error(text, text) {}
};

class FileSystemError final : public Error {
public:
    FileSystemError(std::string message, std::string path = {}, int osError = 0)
        : Error(message, message), path_(std::move(path)), osError_(osError) {}
    const std::string& path() const noexcept { return path_; }
    int osError() const noexcept { return osError_; }

private:
    std::string path_;
    int osError_;
};

class TimeoutError final : public Error {
public:
    TimeoutError(std::string message, std::chrono::milliseconds duration)
        : Error(message, message), duration_(duration) {}
    std::chrono::milliseconds duration() const noexcept { return duration_; }

private:
    std::chrono::milliseconds duration_;
};

// A JSON value of the wrong type.
class TypeError final : public Error {
public:
    explicit TypeError(std::string message) : Error(message, message) {}
};

// The codec layer's refusal.
class ImageException final : public Error {
public:
    explicit ImageException(std::string message) : Error(message, message) {}
};

// The decode window's refusal.
class ArchiveException final : public Error {
public:
    explicit ArchiveException(std::string message) : Error(message, message) {}
};

// The public-folder reader's failure; its message is its text form.
class MegaException final : public Error {
public:
    explicit MegaException(std::string message) : Error(message, message) {}
};

} // namespace vorqa
