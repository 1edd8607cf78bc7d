/*
 * Makes colour profiles with Little CMS and keeps them in per-thread caches. Built-in profiles are
 * created on first request and stay in a slot each, while ICC data is looked up by digest and
 * alpha flag before it is parsed. Both paths wrap the raw handle in a counted object that closes
 * it when the last reference goes. The thread's Little CMS context has to exist before its caches,
 * which is why they are reached through one accessor.
 */
#include "base/image/colour/ColorProfile.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <lcms2.h>
#include <openssl/evp.h>
#include <utf8proc.h>

#include "base/containers/LruCache.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/MurmurHash3.h"

namespace quillo {

ColorProfileImpl::ColorProfileImpl(void* profile, std::string id) : ColorProfileImpl(profile, false, std::move(id)) {}

ColorProfileImpl::ColorProfileImpl(void* profile, bool premultipliedAlpha, std::string id)
    : m_profile(profile), m_id(std::move(id)), m_premultipliedAlpha(premultipliedAlpha)
{}

ColorProfileImpl::~ColorProfileImpl()
{
    if (m_profile)
        cmsCloseProfile(m_profile);
}

std::uint32_t ColorProfileImpl::colorSpace() const
{
    // A null handle is allowed here and reports 0, whereas iccData() throws for it.
    return m_profile ? static_cast<std::uint32_t>(cmsGetColorSpace(m_profile)) : 0;
}

std::vector<std::uint8_t> ColorProfileImpl::iccData() const
{
    cmsUInt32Number size = 0;
    // With a null buffer Little CMS only reports the number of bytes needed; the second call
    // writes them.
    if (!m_profile || !cmsSaveProfileToMem(m_profile, nullptr, &size))
        throw std::runtime_error("Failed to save the colour profile as ICC data");
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(m_profile, bytes.data(), &size))
        throw std::runtime_error("Failed to save the colour profile as ICC data");
    bytes.resize(size);
    return bytes;
}

void setProfileDescription(void* profile, std::string_view description)
{
    std::wstring wide;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(description.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(description.size());
    while (left > 0) {
        utf8proc_int32_t codepoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(p, left, &codepoint);
        if (length <= 0) {
            // An invalid byte becomes U+FFFD and is stepped over alone, so the loop always
            // advances. The bytes 41 FF 42 give "A", U+FFFD, "B".
            codepoint = 0xFFFD;
            length = 1;
        }
        wide.push_back(static_cast<wchar_t>(codepoint));
        p += length;
        left -= length;
    }
    cmsMLU* text = cmsMLUalloc(getLCMS(), 1);
    // Without memory for the text the profile simply keeps the description it had.
    if (!text)
        return;
    cmsMLUsetWide(text, "en", "US", wide.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    // cmsWriteTag stores its own copy, so the text is still owned here and must be freed.
    cmsMLUfree(text);
}

namespace {

// The values index the per-thread slots and count sizes that array, so count has to stay last.
enum class BuiltIn { sRGB, sRGBPremultiplied, razezozRGB, razezozRGBPremultiplied, adobeRGB, count };

// The alpha flag is part of the key because the same bytes give distinct profile objects for the
// two alpha conventions.
struct ICCKey {
    std::array<std::uint8_t, 16> digest{};
    bool premultipliedAlpha = false;
    bool operator==(const ICCKey&) const = default;
};

struct ICCKeyHash {
    std::size_t operator()(const ICCKey& key) const noexcept
    {
        std::size_t h;
        // MD5 output is already well spread, so its leading bytes serve as the hash. The flag then
        // flips the lowest bit, which separates the two variants of one profile.
        std::memcpy(&h, key.digest.data(), sizeof h);
        return h ^ std::size_t(key.premultipliedAlpha);
    }
};

// One thread's profiles. Built after the thread's context, so it ends first.
struct ProfileThreadState {
    std::array<ColorProfile, std::size_t(BuiltIn::count)> builtIns;
    LRUCache<ICCKey, ColorProfile, ICCKeyHash> iccProfiles;

    ProfileThreadState() { iccProfiles.initialize(32, nullptr); }
};

ProfileThreadState& threadState()
{
    // Must come before the declaration below: thread_local objects are destroyed in reverse order
    // of construction, and closing the cached profiles needs the context.
    detail::ensureLCMSContext();
    thread_local ProfileThreadState state;
    return state;
}

void* createParametricProfile(
    const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma, std::string_view description)
{
    cmsContext context = getLCMS();
    cmsToneCurve* curve = cmsBuildGamma(context, gamma);
    if (!curve)
        throw std::runtime_error("Failed to create a tone curve");
    // All three channels share one curve. The profile keeps copies, so the curve is freed right
    // after creation, before the check, and does not leak when creation fails.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        throw std::runtime_error("Failed to create a colour profile");
    setProfileDescription(profile, description);
    return profile;
}

ColorProfile buildProfile(BuiltIn which)
{
    switch (which) {
    case BuiltIn::sRGB:
    case BuiltIn::sRGBPremultiplied: {
        cmsHPROFILE profile = cmsCreate_sRGBProfileTHR(getLCMS());
        if (!profile)
            throw std::runtime_error("Failed to create the sRGB profile");
        // Both variants carry the same id because their colour behaviour is equal; they differ
        // only in the alpha flag.
        return ColorProfile::create(profile, which == BuiltIn::sRGBPremultiplied, "sRGB");
    }
    case BuiltIn::razezozRGB:
    case BuiltIn::razezozRGBPremultiplied: {
        const cmsCIExyYTRIPLE primaries{
            {0.734699, 0.265301, 0.28804}, {0.159597, 0.840403, 0.71188}, {0.036598, 0.000105, 0.00009}};
        // A gamma of 1.0 makes the curve linear.
        void* profile = createParametricProfile(*cmsD50_xyY(), primaries, 1.0, "RazezozRGB");
        return ColorProfile::create(profile, which == BuiltIn::razezozRGBPremultiplied, "RazezozRGB");
    }
    case BuiltIn::adobeRGB: {
        const cmsCIExyY white{0.3127, 0.329, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 0.297361}, {0.21, 0.71, 0.627355}, {0.15, 0.06, 0.075285}};
        void* profile = createParametricProfile(white, primaries, 2.2, "AdobeRGB");
        return ColorProfile::create(profile, false, "AdobeRGB");
    }
    case BuiltIn::count:
        break;
    }
    QUILLO_UNREACHABLE("Unknown built-in colour profile.");
}

ColorProfile createCachedProfile(BuiltIn which)
{
    ColorProfile& slot = threadState().builtIns[std::size_t(which)];
    // If building throws, the slot stays empty and the next call tries again.
    if (!slot)
        slot = buildProfile(which);
    return slot;
}

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data)
{
    std::array<std::uint8_t, 16> digest{};
    unsigned length = 0;
    // The length check confirms that the digest fills the whole 16-byte key.
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) || length != digest.size())
        throw std::runtime_error("Failed to compute the MD5 digest of ICC data");
    return digest;
}

} // namespace

ColorProfile createSRGBProfile() { return createCachedProfile(BuiltIn::sRGB); }

ColorProfile createSRGBPremultipliedProfile() { return createCachedProfile(BuiltIn::sRGBPremultiplied); }

ColorProfile createRazezozRGBProfile() { return createCachedProfile(BuiltIn::razezozRGB); }

ColorProfile createRazezozRGBPremultipliedProfile() { return createCachedProfile(BuiltIn::razezozRGBPremultiplied); }

ColorProfile createAdobeRGBProfile() { return createCachedProfile(BuiltIn::adobeRGB); }

ColorProfile createProfileFromICC(std::span<const std::uint8_t> iccData, bool premultipliedAlpha)
{
    // Checked first because Little CMS takes a 32-bit length; a larger size would be cut off by
    // the cast below.
    if (iccData.size() > maxICCDataSize)
        throw std::runtime_error(iccTooLargeMessage);
    ProfileThreadState& state = threadState();
    const ICCKey key{md5(iccData), premultipliedAlpha};
    // A hit skips parsing and marks the entry as recently used, which delays its eviction.
    if (ColorProfile* cached = state.iccProfiles.getAndTouch(key))
        return *cached;
    cmsHPROFILE handle
        = cmsOpenProfileFromMemTHR(getLCMS(), iccData.data(), static_cast<cmsUInt32Number>(iccData.size()));
    if (!handle)
        throw std::runtime_error(iccParseFailedMessage);
    // The id hashes the bytes alone, so both alpha variants share it although they are cached
    // separately. Data that fails to parse never gets this far and is parsed again on the next
    // call.
    auto profile = ColorProfile::create(handle, premultipliedAlpha, std::to_string(murmurHash3x86_32(iccData)));
    // The cache holds one more reference, so a profile evicted later lives on while callers still
    // use it.
    state.iccProfiles.insert(key, profile);
    return profile;
}

} // namespace quillo
