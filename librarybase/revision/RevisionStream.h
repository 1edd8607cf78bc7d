#pragma once
// The canonical byte stream of a revision, from which its id is hashed:
// counts and integers as 8 bytes, most significant first; texts as their
// byte length followed by their bytes. Bytes are buffered and handed to a
// sink in large blocks, so no copy of the whole revision is ever built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "librarybase/revision/RevisionID.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

struct RevisionInfo;

class ByteSink {
public:
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;

protected:
    ~ByteSink() = default;
};

class RevisionStreamWriter {
public:
    explicit RevisionStreamWriter(ByteSink& sink) : m_sink(sink) {}
    RevisionStreamWriter(const RevisionStreamWriter&) = delete;
    RevisionStreamWriter& operator=(const RevisionStreamWriter&) = delete;
    ~RevisionStreamWriter() = default;

    void add(bool value);
    void add(std::uint64_t value);
    void add(double value);
    void add(std::string_view text);
    void add(const RevisionInfo& info);
    void add(const SerializedNode& node);
    void add(const SerializedValue& value);
    void addBytes(const std::uint8_t* data, std::size_t size);

    // Hands the buffered bytes to the sink.
    void flush();

private:
    void put8(std::uint64_t value);

    ByteSink& m_sink;
    std::size_t m_used = 0;
    std::array<std::uint8_t, 32 * 1024> m_buffer;
};

// A running SHA-512 (OpenSSL EVP).
class Sha512Sink final : public ByteSink {
public:
    Sha512Sink();
    ~Sha512Sink();
    Sha512Sink(const Sha512Sink&) = delete;
    Sha512Sink& operator=(const Sha512Sink&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override;
    RevisionID finish();

private:
    void* m_context;
};

// The id of a revision with this Info (its hash not included) and these
// nodes, in this order. Runs on the calling thread.
RevisionID computeRevisionID(const RevisionInfo& info, std::span<const SerializedNode> nodes);

} // namespace quillo
