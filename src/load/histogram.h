// A latency histogram of bounded memory: log-linear buckets as HdrHistogram lays them out.
// Values below 128 are kept exactly; above, each power of two is split into 64 buckets, so a
// value is known to within 1/64 (1.6 %) of itself. Values are whole numbers (microseconds
// here) up to 2^40; larger ones count in the last bucket. About 18 KB whatever the count.
#pragma once

#include <array>
#include <cstdint>

namespace Load {

class Histogram {
public:
    static constexpr int kSubBits = 6; // 64 buckets per power of two
    static constexpr int kExact = 2 << kSubBits;
    static constexpr int kMaxBits = 40;
    static constexpr int kBuckets = kExact + (kMaxBits - kSubBits - 1) * (1 << kSubBits);

    void record(uint64_t value);
    void merge(const Histogram& other);

    uint64_t count() const { return m_count; }
    uint64_t min() const { return m_count ? m_min : 0; }
    uint64_t max() const { return m_max; }
    double mean() const { return m_count ? double(m_sum) / double(m_count) : 0.0; }
    // The value at rank ceil(q * count) (q from 0 to 1; a hair under a whole rank counts as it) as
    // the highest value of its bucket, but never above the largest value recorded; 0 when empty.
    uint64_t percentile(double q) const;

    // The bucket a value falls in, and the highest value of a bucket.
    static int bucketOf(uint64_t value);
    static uint64_t highestIn(int bucket);

private:
    std::array<uint64_t, kBuckets> m_counts{};
    uint64_t m_count = 0;
    uint64_t m_sum = 0;
    uint64_t m_min = UINT64_MAX;
    uint64_t m_max = 0;
};

} // namespace Load
