#pragma once
// Colour profiles over Little CMS: the built-in RGB spaces (sRGB, the linear
// working space Razezoz RGB, Adobe RGB) and profiles read from ICC data.
// Profiles belong to the thread that made them; another thread asks for its
// own, which has the same id.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles/CountedRef.h"

namespace quillo {

class ColorProfileImpl {
public:
    // Plain counts: a profile stays on its thread.
    using RefCountPolicy = ExternalRefCounter;

    // Takes over "profile" (a cmsHPROFILE), closed by the destructor.
    ColorProfileImpl(void* profile, std::string id);
    ColorProfileImpl(void* profile, bool premultipliedAlpha, std::string id);
    ~ColorProfileImpl();
    ColorProfileImpl(const ColorProfileImpl&) = delete;
    ColorProfileImpl& operator=(const ColorProfileImpl&) = delete;

    void* handle() const { return m_profile; }
    // The colour behaviour, independent of the alpha convention: "sRGB",
    // "RazezozRGB", "AdobeRGB", or the decimal hash of the ICC bytes read.
    const std::string& id() const { return m_id; }
    bool premultipliedAlpha() const { return m_premultipliedAlpha; }
    // The colour-space signature of the profile ("RGB " is 0x52474220).
    std::uint32_t colorSpace() const;

    // The profile serialised as ICC bytes.
    std::vector<std::uint8_t> iccData() const;

private:
    void* m_profile;
    std::string m_id;
    bool m_premultipliedAlpha = false;
};

using ColorProfile = CountedRef<ColorProfileImpl>;

// The built-ins: one object per accessor and thread.
ColorProfile createSRGBProfile();
ColorProfile createSRGBPremultipliedProfile();
ColorProfile createRazezozRGBProfile();
ColorProfile createRazezozRGBPremultipliedProfile();
ColorProfile createAdobeRGBProfile();

inline constexpr std::uint64_t maxICCDataSize = 0xFFFFFFFFu;
inline constexpr const char* iccTooLargeMessage = "ICC data is larger than the maximum of 4 GiB";
inline constexpr const char* iccParseFailedMessage = "Failed to parse ICC data";

// A profile read from ICC bytes, cached per thread by the bytes' MD5 and the
// flag (32 entries). Throws with the messages above.
ColorProfile createProfileFromICC(std::span<const std::uint8_t> iccData, bool premultipliedAlpha);

// Writes the profile description tag ("desc", en-US) of a cmsHPROFILE.
void setProfileDescription(void* profile, std::string_view description);

} // namespace quillo
