#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zlt::http {

// Whether a transfer whose body broke off is tried again, and after what pause: the one rule
// of every resumption, whether it goes on with the rest of a file (Download) or with the rest of
// a part (GetPart).
//
// A broken try is followed by another only while tries are left and when it made progress worth
// going on from: WorthBytes, or 1% of the whole being fetched (the file, or the part) when that
// is less, and at least one byte. Why this rule and no other:
// - A reset on the way cuts a body at a random point, so a try it breaks has almost always
//   brought a fair share of the whole: that try is worth going on from.
// - A server that stalls or drips after its first bytes would do the same on every try, and each
//   try costs a stall or low-speed time-out (a minute each by default) while the application is
//   stopped. "Any byte is progress" would let such a server cost every try; a share of the whole
//   makes it cost one.
// - A fixed amount alone would never resume a small file or a small part; 1% of the whole keeps
//   the share fair for both, and the floor of one byte keeps a try that brought nothing from
//   ever being repeated.
// The number of tries is bounded by MaxResumptions, each try by the stall, low-speed and whole
// transfer limits, and each pause by BackoffMs times the try's number: no transfer waits forever.
struct TRetryPolicy {
    static constexpr std::int64_t WorthBytes = 1024 * 1024;

    std::int32_t MaxResumptions = 0; // tries after the first (0: none)
    std::int32_t BackoffMs = 0;      // the pause before the first of them (0: none)

    enum class TVerdict : std::uint8_t {
        Again,       // go on with another try
        NoTriesLeft, // MaxResumptions tries after the first were made
        NotWorth,    // the try brought too little to be worth another
    };

    // The least that a try must bring to be followed by another, of a whole of AWhole bytes
    // (0 or less: not known).
    static constexpr std::int64_t Worth(std::int64_t AWhole) {
        if (AWhole <= 0) return WorthBytes;
        return std::min(WorthBytes, std::max<std::int64_t>(AWhole / 100, 1));
    }

    // After a try broke off: AResumptions tries after the first were made so far, the one that
    // broke brought ADelivered bytes of a whole of AWhole bytes (0 or less: not known).
    constexpr TVerdict Judge(std::int32_t AResumptions, std::int64_t ADelivered, std::int64_t AWhole) const {
        if (AResumptions >= MaxResumptions) return TVerdict::NoTriesLeft;
        if (ADelivered < Worth(AWhole)) return TVerdict::NotWorth;
        return TVerdict::Again;
    }

    // The pause before resumption number AResumption (1 for the first): a server that just
    // dropped the connection gets a moment, a little longer each time.
    constexpr std::chrono::milliseconds PauseBefore(std::int32_t AResumption) const {
        if (BackoffMs <= 0 || AResumption <= 0) return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(BackoffMs) * AResumption;
    }
};

} // namespace zlt::http
