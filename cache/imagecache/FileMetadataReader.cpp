/*
 * Fills a Metadata record and its extended fields from an image, video or XMP file.
 * loadMetadataFromDisk opens the file and hands it to loadMetadataFromContent, which picks a
 * reader by file type; that reader sends its properties through an XMPMetadataHandler to
 * handleField. Values that depend on several properties, such as capture time, keywords and weak
 * image id, are gathered in a ReadContext and settled by loadMetadata once reading is complete. A
 * single unreadable property is skipped, while other errors go up to the caller.
 */
#include "cache/imagecache/FileMetadataReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <openssl/evp.h>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLNode.h"
#include "base/xml/XMLParser.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "cache/imagecache/VideoFileReader.h"
#include "cache/metadataio/MetadataIO.h"
#include "core/log/Log.h"
#include "core/text/PathText.h"
#include "core/text/Utf8.h"
#include "filesystem/FileType.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/metadata/MetadataTime.h"
#include "imageio/ImageLoader.h"

namespace quillo {
namespace {

// State of one read. Simple properties go straight into record and fields. Dates and keywords wait
// here, because properties can arrive in any order and the choice between them needs all of them.
struct ReadContext {
    Metadata& record;
    ExtendedMetadataFields& fields;
    std::optional<XMPDateTime> fileTime, digitizedTime, creationTime;
    // XMP's own capture dates, for files whose EXIF gives none.
    std::optional<XMPDateTime> xmpDateCreated, xmpCreateDate;
    std::vector<std::string> keywords, hierarchical;
};

// Joins with a NUL byte between texts, so commas and spaces inside a keyword survive: "a" and "b"
// give three bytes. An empty list gives an empty text.
std::string joinTexts(const std::vector<std::string>& texts)
{
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            joined.push_back('\0');
        joined += texts[i];
    }
    return joined;
}

// A list of texts is joined as in joinTexts. Kinds that are neither text nor a list of texts give
// an empty text, not an error.
std::string asText(const XMPValue& value)
{
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::string>)
                return payload;
            else if constexpr (std::is_same_v<T, std::vector<std::string>>)
                return joinTexts(payload);
            else
                return {};
        },
        value.payload());
}

std::vector<std::string> asTexts(const XMPValue& value)
{
    std::optional<std::vector<std::string>> list = std::visit(
        [](const auto& payload) -> std::optional<std::vector<std::string>> {
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::vector<std::string>>)
                return payload;
            else
                return std::nullopt;
        },
        value.payload());
    if (list)
        return *list;
    // A property that should be a list may come as a single text, which then counts as a list of
    // one. Empty text gives no entry.
    std::string text = asText(value);
    return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
}

// Reduces the numeric kinds to one double: the rational 28/10 gives 2.8, and a list gives its
// first number. A zero denominator, an empty list or text that does not start with a number gives
// 0, so callers cannot tell these from a real 0.
double asNumber(const XMPValue& value)
{
    switch (value.kind()) {
    case XMPValue::Kind::rational: {
        const auto& r = value.get<XMPValue::Kind::rational>();
        return r.denom == 0 ? 0.0 : double(r.num) / double(r.denom);
    }
    case XMPValue::Kind::integers: {
        const auto& list = value.get<XMPValue::Kind::integers>();
        return list.empty() ? 0.0 : double(list.front());
    }
    case XMPValue::Kind::integer:
        return double(value.get<XMPValue::Kind::integer>());
    case XMPValue::Kind::real_:
        return value.get<XMPValue::Kind::real_>();
    case XMPValue::Kind::boolean:
        return value.get<XMPValue::Kind::boolean>() ? 1.0 : 0.0;
    default: {
        std::string text = asText(value);
        char* end = nullptr;
        // strtod reads as far as the text is a number, so "5 stars" gives 5. If end has not moved,
        // nothing was read.
        double number = std::strtod(text.c_str(), &end);
        return end == text.c_str() ? 0.0 : number;
    }
    }
}

std::int64_t asInteger(const XMPValue& value)
{
    // Returned directly because a double holds only 53 bits exactly, and a large integer would
    // lose its last digits on the way.
    if (value.kind() == XMPValue::Kind::integer)
        return value.get<XMPValue::Kind::integer>();
    double number = asNumber(value);
    if (!std::isfinite(number))
        return 0;
    // The limits lie just inside the 64-bit range, since casting a double beyond it is undefined.
    // Fractions are cut towards zero: 2.9 becomes 2.
    return static_cast<std::int64_t>(std::clamp(number, -9.2e18, 9.2e18));
}

std::optional<XMPDateTime> asTime(const XMPValue& value)
{
    if (value.kind() == XMPValue::Kind::dateTime)
        return value.get<XMPValue::Kind::dateTime>();
    return std::nullopt;
}

// A date property without a table entry arrives as its XML text.
std::optional<XMPDateTime> asTimeOrText(const XMPValue& value)
{
    if (value.kind() == XMPValue::Kind::dateTime)
        return value.get<XMPValue::Kind::dateTime>();
    // Only raw XML is tried as text; every other kind counts as no date.
    if (value.kind() != XMPValue::Kind::unknown)
        return std::nullopt;
    const XMLNode* node = value.get<XMPValue::Kind::unknown>().node();
    if (!node || !node->isText())
        return std::nullopt;
    // Text that does not parse as a date gives no date, so the next source in the capture time
    // order gets its turn.
    try {
        return parseXMPDateTime(node->getAttribute(XMLNode::textAttribute));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Hashes the text the same way as xmpMM:InstanceID, so derivedFrom and ingredients can be compared
// directly with the instanceID of another file.
MetadataBytes16 instanceIdOf(const XMPResourceRef& ref) { return uuidV5OfText(ref.instanceID); }

// A property whose value cannot be produced (a date that is no date, a
// mistyped number): only that property is left out.
struct UnreadableProperty : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Wraps errors from producing the value in a type of their own. That lets loadMetadata skip this
// one property without also hiding errors raised elsewhere in handleField.
XMPValue readProperty(const XMPLazyValue& value)
{
    try {
        return value();
    } catch (const std::exception& e) {
        throw UnreadableProperty(e.what());
    }
}

// Stores one property according to its key. The value is produced only inside a matching branch,
// so unlisted keys cost no conversion. When a key arrives again, the later value generally
// replaces the earlier one; the picture size has a rule of its own.
void handleField(ReadContext& context, bool converted, std::string_view key, const XMPLazyValue& value)
{
    const auto lazy = [&] { return readProperty(value); };
    auto& fields = context.fields;
    auto& record = context.record;
    auto number = [&] { return static_cast<float>(asNumber(lazy())); };
    if (key == "aux:Lens")
        fields.lensModel = asText(lazy());
    else if (key == "tiff:Make")
        fields.make = asText(lazy());
    else if (key == "xmp:Label")
        fields.label = asText(lazy());
    else if (key == "dc:subject")
        context.keywords = asTexts(lazy());
    else if (key == "tiff:Model")
        fields.model = asText(lazy());
    else if (key == "xmp:Rating")
        fields.rating = number();
    else if (key == "exif:FNumber")
        fields.aperture = number();
    else if (key == "tiff:DateTime")
        context.fileTime = asTime(lazy());
    else if (key == "xmpDM:duration") {
        XMPValue value = lazy();
        // Any other kind leaves the duration as it was.
        if (value.kind() == XMPValue::Kind::time)
            fields.duration = VideoDuration::fromXMPTime(value.get<XMPValue::Kind::time>());
    } else if (key == "tiff:ImageWidth" || key == "tiff:ImageLength") {
        bool width = key == "tiff:ImageWidth";
        int current = width ? record.imageSize.x() : record.imageSize.y();
        // A converted value replaces the recorded side, while an unconverted one only fills a side
        // that is still 0. Width and height are judged separately, as they arrive as two
        // properties.
        if (converted || current == 0) {
            // Untrusted sizes are clamped to what a picture can have.
            int side = static_cast<int>(std::clamp<std::int64_t>(asInteger(lazy()), 0, maxRecordedImageSide));
            if (width)
                record.imageSize = Vector2i(side, record.imageSize.y());
            else
                record.imageSize = Vector2i(record.imageSize.x(), side);
        }
    } else if (key == "exif:FocalLength")
        fields.focalLength = number();
    else if (key == "tiff:Orientation") {
        std::int64_t orientation = asInteger(lazy());
        // The Exif orientations run from 1 to 8; anything else leaves the record's current value
        // alone.
        if (orientation >= 1 && orientation <= 8)
            record.orientation = static_cast<ExifOrientation>(orientation);
    } else if (key == "xmpMM:DocumentID")
        fields.documentID = uuidV5OfText(asText(lazy()));
    else if (key == "xmpMM:InstanceID")
        fields.instanceID = uuidV5OfText(asText(lazy()));
    else if (key == "exif:ExposureTime")
        fields.exposureTime = number();
    else if (key == "photoshop:Urgency")
        fields.urgency = static_cast<std::int32_t>(std::clamp<std::int64_t>(asInteger(lazy()), INT32_MIN, INT32_MAX));
    else if (key == "xmpMM:DerivedFrom") {
        XMPValue value = lazy();
        if (value.kind() == XMPValue::Kind::resourceRef)
            fields.derivedFrom = instanceIdOf(value.get<XMPValue::Kind::resourceRef>());
    } else if (key == "xmpMM:Ingredients") {
        XMPValue value = lazy();
        // Cleared after the value was produced, so an unreadable property keeps the earlier list
        // and a readable one replaces it rather than adding to it.
        fields.ingredients.clear();
        if (value.kind() == XMPValue::Kind::resourceRefs)
            for (const auto& ref : value.get<XMPValue::Kind::resourceRefs>())
                fields.ingredients.push_back(instanceIdOf(ref));
    } else if (key == "mediapro:UserFields")
        fields.userFields = asText(lazy());
    else if (key == "exif:ISOSpeedRatings")
        fields.isoRating = number();
    else if (key == "xmpMM:RenditionClass") {
        std::string text = asText(lazy());
        auto first = text.find_first_not_of(" \t\r\n");
        auto last = text.find_last_not_of(" \t\r\n");
        // Surrounding white space is removed before the comparison, so " default " is also stored
        // as an empty class. Text made only of white space becomes empty too.
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        fields.renditionClass = text == "default" ? std::string() : text;
    } else if (key == "exif:DateTimeOriginal")
        context.creationTime = asTime(lazy());
    else if (key == "exif:DateTimeDigitized")
        context.digitizedTime = asTime(lazy());
    else if (key == "photoshop:DateCreated")
        context.xmpDateCreated = asTimeOrText(lazy());
    else if (key == "xmp:CreateDate")
        context.xmpCreateDate = asTimeOrText(lazy());
    else if (key == "exif:ExposureBiasValue")
        fields.exposureBias = number();
    else if (key == "lr:hierarchicalSubject")
        context.hierarchical = asTexts(lazy());
    else if (key == "xmpMM:OriginalDocumentID")
        fields.originalDocumentID = uuidV5OfText(asText(lazy()));
    else if (key == "exif:FocalLengthIn35mmFilm")
        fields.focalLength35 = number();
}

ZonedTime toZoned(const XMPDateTime& time)
{
    switch (time.zone()) {
    case XMPDateTime::Zone::utc:
        return ZonedTime::utc(time.instant());
    case XMPDateTime::Zone::fixed: {
        // Offsets are kept in whole minutes: 5,400 s become 90. An offset shorter than a minute
        // becomes 0 and is treated as UTC.
        std::int32_t minutes = time.offsetSeconds() / 60;
        return minutes == 0 ? ZonedTime::utc(time.instant()) : ZonedTime::withOffset(time.instant(), minutes);
    }
    case XMPDateTime::Zone::local:
    default:
        // The clock reading is kept, in UTC.
        return ZonedTime::utc(time.instant() + std::int64_t{time.offsetSeconds()} * XMPDateTime::ticksPerSecond);
    }
}

// Removes the bars a preview has when its shape differs from the picture's. The expected height is
// worked out from the preview's width, and if the preview is no taller than that, the expected
// width from its height. At most one direction is cut, and an unknown picture size leaves the
// preview as it is.
void cutLetterbox(CountedRef<ImageTile>& preview, Vector2i imageSize)
{
    const double W = imageSize.x(), H = imageSize.y();
    if (!(W > 0 && H > 0) || !preview)
        return;
    const int w = preview->width(), h = preview->height();
    Vector2i offset(0, 0), size(w, h);
    double e = H / W * w;
    // For a 6000 x 4000 picture and a 160 x 120 preview e is about 106.7, so 7 rows go at the top
    // and bottom and 160 x 106 remain. The extra pixel keeps mere rounding of the preview's size
    // from causing a cut.
    if (h > e + 1) {
        int t = static_cast<int>(std::ceil((h - e) * 0.5));
        offset = Vector2i(0, t);
        size = Vector2i(w, h - 2 * t);
    } else {
        double f = W / H * h;
        // For a 4000 x 6000 picture and the same 160 x 120 preview f is 80, so 40 columns go on
        // each side and 80 x 120 remain.
        if (w > f + 1) {
            int l = static_cast<int>(std::ceil((w - f) * 0.5));
            offset = Vector2i(l, 0);
            size = Vector2i(w - 2 * l, h);
        } else {
            return;
        }
    }
    if (size.x() <= 0 || size.y() <= 0)
        return;
    // The cut goes into a new tile, so other holders of the old preview still see it whole.
    auto cut = preview->createTile(size);
    cut->copyFrom(preview, offset, Vector2i(0, 0), size);
    preview = cut;
}

} // namespace

// Gives equal texts equal ids, so ids can be compared across files without keeping the text. The
// id consists of the first 16 bytes of the 20-byte SHA-1 digest, with a few bits overwritten.
MetadataBytes16 uuidV5OfText(std::string_view text)
{
    std::string input(16, '\0'); // the nil name space
    input.append(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    MetadataBytes16 uuid{};
    std::memcpy(uuid.data(), digest, 16);
    // Marks the id as UUID version 5 in the upper half of byte 6, so 0xAB becomes 0x5B. The next
    // line sets the top two bits of byte 8 to binary 10, so 0xFF becomes 0xBF.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

// Hashes capture facts rather than file bytes, so two files with the same time, exposure values
// and camera get the same id. The order and width of the inputs are part of the result: changing
// either gives different ids from those already stored.
std::uint32_t computeWeakImageID(std::int64_t digitizedStdTime, const ExtendedMetadataFields& fields)
{
    std::string input;
    auto put = [&](const void* bytes, std::size_t size) { input.append(static_cast<const char*>(bytes), size); };
    std::uint8_t time[8];
    // The time is written lowest byte first by shifting, which does not depend on the host. The
    // cast to unsigned keeps the bits of negative times.
    for (int i = 0; i < 8; ++i)
        time[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(digitizedStdTime) >> (8 * i));
    put(time, 8);
    for (float value : {fields.isoRating, fields.exposureTime, fields.aperture, fields.focalLength})
        put(&value, 4); // little-endian hosts only
    // For makes containing either spelling, neither make nor model enters the hash, and the id
    // rests on the time and the four numbers.
    if (fields.make.find("OLYMPUS") == std::string::npos && fields.make.find("Olympus") == std::string::npos) {
        input += fields.make;
        input += fields.model;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    // Takes the first four digest bytes, lowest first: 01 02 03 04 give 0x04030201.
    return std::uint32_t(digest[0]) | std::uint32_t(digest[1]) << 8 | std::uint32_t(digest[2]) << 16 |
           std::uint32_t(digest[3]) << 24;
}

// Runs the given reader with a handler and then settles what depends on several properties. An
// exception from the reader passes through and leaves record and fields partly filled, so the
// caller must not use them then.
void loadMetadata(std::uint64_t fileSize, ZonedTime modified, const MetadataBytes16& weakChecksum,
                  const std::function<void(XMPMetadataHandler&)>& load, Metadata& record,
                  ExtendedMetadataFields& fields)
{
    if (modified.zone() == ZonedTime::Zone::local)
        modified = modified.toUTC();
    ReadContext context{record, fields, {}, {}, {}, {}, {}};
    record.fileSize = fileSize;
    record.modifiedStdTime = modified.stdTime();
    fields.weakChecksum = weakChecksum;
    {
        XMPMetadataHandler handler([&](bool converted, std::string_view key, const XMPLazyValue& value) {
            try {
                handleField(context, converted, key, value);
            } catch (const UnreadableProperty& e) {
                imageCacheLog.diagnostic("Skipping metadata property {}: {}", key, e.what());
            }
            // Also returned after a skipped property, so one bad value does not end the reading.
            return true;
        });
        load(handler);
        // Must come before the context is evaluated below, so that anything the handler still
        // delivers is taken into account.
        handler.finalize();
    }
    // Only the hierarchical list is stored afterwards, so flat keywords reach the fields only as
    // far as this call carries them over.
    makeKeywordsConsistent(context.keywords, context.hierarchical);
    fields.keywords = joinTexts(context.hierarchical);

    // The checksum is blanked in a copy to see whether reading found anything else. Without that
    // test, files with no metadata at all would share one weak image id computed from empty
    // values.
    ExtendedMetadataFields withoutChecksum = fields;
    withoutChecksum.weakChecksum = {};
    if (context.digitizedTime || withoutChecksum != ExtendedMetadataFields{})
        fields.weakImageID =
            computeWeakImageID(context.digitizedTime ? context.digitizedTime->instant() : 0, fields);
    // A file that names no original counts as its own original. This comes after reading because
    // the two ids can arrive in either order.
    if (fields.originalDocumentID == MetadataBytes16{})
        fields.originalDocumentID = fields.documentID;

    // The first date present wins: original, digitized, the two XMP dates, then the file date
    // property. An unreadable date was never set, so it does not block the ones after it.
    if (context.creationTime)
        record.captureTime = toZoned(*context.creationTime);
    else if (context.digitizedTime)
        record.captureTime = toZoned(*context.digitizedTime);
    else if (context.xmpDateCreated)
        record.captureTime = toZoned(*context.xmpDateCreated);
    else if (context.xmpCreateDate)
        record.captureTime = toZoned(*context.xmpCreateDate);
    else if (context.fileTime)
        record.captureTime = toZoned(*context.fileTime);
    else {
        record.captureTime = ZonedTime::utc(record.modifiedStdTime);
        record.flags |= MetadataFlags::captureTimeFallback;
    }
}

void loadMetadataFromContent(FileContent& content, Metadata& record, ExtendedMetadataFields& fields,
                             CountedRef<ImageTile>* preview)
{
    const URL& full = content.url();
    // Computed first; the blocks it fetches stay held in content, so the reader below does not
    // fetch them again.
    const WeakChecksum checksum = content.weakChecksum();
    MetadataBytes16 weak{};
    std::memcpy(weak.data(), checksum.data(), 16);
    const std::string text = full.toString();
    // The type is judged by the last part of the URL, not by the file's bytes.
    const FileType type = getFileType(lastSegment(text));
    loadMetadata(content.size(), ZonedTime::utc(stdTimeOf(content.version().modified)), weak, [&](XMPMetadataHandler& handler) {
        switch (type) {
        case FileType::xmp: {
            // Zero lies outside the 1 to 8 that handleField accepts, so a sidecar that gives no
            // orientation can be told from one that does.
            record.orientation = static_cast<ExifOrientation>(0);
            // contiguousBytes() has a value only after readAll(), and the next line relies on it.
            // A file above maxWholeSize throws here.
            content.readAll();
            const auto bytes = *content.contiguousBytes();
            std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Local sidecars are read as text, as their writers keep them.
            if (full.scheme() == "file")
                text = toUtf8Text(text);
            XMLDocument document;
            // XML that cannot be parsed is only logged. The record still gets its size, checksum
            // and a capture time from the modification time.
            if (parseXMLString(document, text, full.toString()))
                parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return handler.set(key, value); });
            else
                imageCacheLog.warn("Failed to parse XMP metadata XML block.");
            break;
        }
        case FileType::image: {
            // Pixels are not asked for unless the caller wants a preview, and then nothing larger
            // than a thumbnail.
            ImageLoadSettings settings = ImageLoadSettings::noImage();
            if (preview)
                settings.maxRepresentation = ImageRepresentation::thumbnail;
            // The content may have been read by others before, and the loader has to start at the
            // first byte.
            content.seek(0);
            auto result = loadImage(content, fileNameExtension(full.name()), handler, settings);
            if (result.incomplete)
                imageCacheLog.warn("Image data missing: {} ends early; its metadata was read", text);
            if (preview && result.image) {
                *preview = result.image;
                // Done after loading, because it needs the picture size that the handler recorded
                // on the way.
                cutLetterbox(*preview, record.imageSize);
            }
            break;
        }
        case FileType::movie: {
            // The demuxer opens the file itself.
            VideoFileFacts facts = readVideoFile(full, {}, intoHandler(handler));
            record.imageSize = Vector2i(std::min<int>(facts.size.x(), maxRecordedImageSide),
                                        std::min<int>(facts.size.y(), maxRecordedImageSide));
            // Assigned after the reader has run, so it replaces a duration that an XMP property
            // set during the reading.
            fields.duration = {static_cast<std::uint64_t>(facts.duration), facts.frameCount};
            break;
        }
        default:
            break;
        }
    }, record, fields);
    // A picture without a known size is only logged; its record is still filled and returned.
    if (type == FileType::image && (record.imageSize.x() <= 0 || record.imageSize.y() <= 0))
        imageCacheLog.warn("Image could not be read: {}", text);
}

void loadMetadataFromDisk(URLNode url, Metadata& record, ExtendedMetadataFields& fields,
                          CountedRef<ImageTile>* preview)
{
    std::unique_ptr<FileContent> content = FileContent::open(url.url());
    if (!content)
        throw std::runtime_error("File does not exist: " + url.toString());
    loadMetadataFromContent(*content, record, fields, preview);
    // The held bytes are no longer needed, and the check that follows goes by the URL rather than
    // the open stream.
    content->close();
    // Comes last so that it covers every read, including the one where the video reader opens the
    // file itself. It throws after record and fields were filled, so the caller must drop them in
    // that case.
    content->checkUnchanged();
}

} // namespace quillo
