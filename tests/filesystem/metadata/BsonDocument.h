/*
 * Ties a bson_t to the lifetime of a C++ object and answers questions about its elements. A test
 * fills a document through get, or derives one with copyWithout and appends a replacement, then
 * inspects it with keys, typeOf or json.
 */
#pragma once
// A BSON document owned by a test, with helpers to build faulty variants.
#include <string>
#include <vector>

#include <bson/bson.h>

namespace quillo::test {

class BsonDocument {
public:
    BsonDocument() { bson_init(&m_doc); }
    // bson_copy_to sets up its destination itself, so m_doc needs no bson_init first.
    BsonDocument(const BsonDocument& other) { bson_copy_to(&other.m_doc, &m_doc); }
    BsonDocument& operator=(const BsonDocument&) = delete;
    ~BsonDocument() { bson_destroy(&m_doc); }

    bson_t* get() { return &m_doc; }
    const bson_t* get() const { return &m_doc; }

    // A copy without the element named key; the caller may append another.
    void copyWithout(const BsonDocument& source, const char* key)
    {
        bson_destroy(&m_doc);
        bson_copy_to_excluding_noinit(&source.m_doc, &m_doc, key, nullptr);
    }

    std::vector<std::string> keys() const
    {
        std::vector<std::string> names;
        bson_iter_t it;
        bson_iter_init(&it, &m_doc);
        while (bson_iter_next(&it))
            names.emplace_back(bson_iter_key(&it));
        return names;
    }

    // An array index is a step of the path, as in "ingredients.1". A path that leads nowhere gives
    // BSON_TYPE_EOD, which no stored element has.
    bson_type_t typeOf(const char* dottedKey) const
    {
        bson_iter_t it;
        bson_iter_t found;
        if (!bson_iter_init(&it, &m_doc) || !bson_iter_find_descendant(&it, dottedKey, &found))
            return BSON_TYPE_EOD;
        return bson_iter_type(&found);
    }

    std::string json() const
    {
        char* text = bson_as_canonical_extended_json(&m_doc, nullptr);
        std::string result(text);
        // The text was allocated by libbson and has to go back through bson_free.
        bson_free(text);
        return result;
    }

private:
    bson_t m_doc;
};

} // namespace quillo::test
