#pragma once

#include <QString>

#include <utility>

namespace transport {

// Why the codec could not turn a peer's bytes into messages. Which of them cost only one frame and
// which cost the connection is the socket component's decision.
enum class TCodecError {
    None,
    DamagedStream,  // the zlib stream is empty, cut short or corrupt
    InflateBound,   // the payload inflates past the inflate bound
    FrameLength,    // a frame declares a negative length or one past the frame bound
    BufferBound,    // the receive buffer grew past its bound without holding a whole frame
};

QString CodecErrorText(TCodecError error);

// A value, or the error that prevented it: failures are data here, never exceptions that could
// unwind into the event loop. Unlike platform::Result, which carries a reason in words, the error
// is the enum above: the socket component switches on it to decide what a fault costs, and the
// words come from CodecErrorText only where it is logged.
template <typename T>
class TResult final {
public:
    TResult(T value) : m_value(std::move(value)) {}  // NOLINT: implicit on purpose, like std::expected
    TResult(TCodecError error) : m_error(error) {}   // NOLINT

    bool ok() const { return m_error == TCodecError::None; }
    explicit operator bool() const { return ok(); }
    TCodecError error() const { return m_error; }
    const T& value() const& { return m_value; }
    T&& value() && { return std::move(m_value); }
    const T& operator*() const& { return m_value; }
    const T* operator->() const { return &m_value; }

private:
    T m_value{};
    TCodecError m_error = TCodecError::None;
};

}  // namespace transport
