#pragma once

// A value or the one plain text a command answers when it fails, with the kind of failure beside it.
// The text is all the page ever sees; the kind lets a caller pick its answer (an HTTP status, a refusal) without
// reading the text.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvo {

enum class ErrorKind {
    other,
    not_found, // the named file, folder or thing does not exist
    permission, // the system or a rule refused access
    exists, // something already has that name
    no_space, // the disk or a quota is full
};

struct Error {
    ErrorKind kind { ErrorKind::other };
    std::string text;
};

inline Error make_error(std::string text) { return Error { ErrorKind::other, std::move(text) }; }
inline Error make_error(ErrorKind kind, std::string text) { return Error { kind, std::move(text) }; }

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_state).text; }
    ErrorKind error_kind() const { return std::get<1>(m_state).kind; }
    Error take_error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Nothing to yield; lets KELVO_TRY take a Result<void> like any other.
    void value() const { }
    const std::string& error() const { return m_error.text; }
    ErrorKind error_kind() const { return m_error.kind; }
    Error take_error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed { false };
};

} // namespace kelvo

// Returns the error of an expression of Result type from the enclosing function, or yields its value.
#define KELVO_TRY(expr)                                                                                                \
    ({                                                                                                                 \
        auto _kelvo_result = (expr);                                                                                   \
        if (!_kelvo_result.ok())                                                                                       \
            return std::move(_kelvo_result).take_error();                                                              \
        std::move(_kelvo_result).value();                                                                              \
    })
