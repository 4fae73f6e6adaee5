/*
 * Records values into log-linear buckets and answers count, extremes, mean and percentiles from
 * them. Each record updates one bucket plus the running count, sum, minimum and maximum; merge
 * adds another histogram's totals field by field. percentile walks the buckets cumulatively and
 * maps the chosen bucket back to a value through highestIn, the upper bound of what bucketOf puts
 * there.
 */
#include "load/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Load {

int Histogram::bucketOf(uint64_t value) {
    if (value < uint64_t(kExact))
        return int(value);
    // For 200: top is 7, shift 1, sub (200>>1)-64 = 36, so bucket 128+36 = 164, and highestIn(164)
    // gives 201.
    const int top = std::bit_width(value) - 1; // >= kSubBits + 1
    const int shift = top - kSubBits;          // >= 1
    const int sub = int(value >> shift) - (1 << kSubBits);
    const int bucket = kExact + (shift - 1) * (1 << kSubBits) + sub;
    // Values beyond the largest range all count in the last bucket.
    return std::min(bucket, kBuckets - 1);
}

uint64_t Histogram::highestIn(int bucket) {
    if (bucket < kExact)
        return uint64_t(bucket);
    const int shift = (bucket - kExact) / (1 << kSubBits) + 1;
    const uint64_t sub = uint64_t((bucket - kExact) % (1 << kSubBits)) + (1u << kSubBits);
    return ((sub + 1) << shift) - 1;
}

void Histogram::record(uint64_t value) {
    ++m_counts[std::size_t(bucketOf(value))];
    ++m_count;
    m_sum += value;
    m_min = std::min(m_min, value);
    m_max = std::max(m_max, value);
}

void Histogram::merge(const Histogram& other) {
    for (std::size_t i = 0; i < m_counts.size(); ++i)
        m_counts[i] += other.m_counts[i];
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_min = std::min(m_min, other.m_min);
    m_max = std::max(m_max, other.m_max);
}

uint64_t Histogram::percentile(double q) const {
    if (m_count == 0)
        return 0;
    q = std::clamp(q, 0.0, 1.0);
    // The small epsilon keeps a product that is a hair over a whole rank from rounding up; rank is
    // at least 1, so q = 0 picks the first value.
    const uint64_t rank = std::max<uint64_t>(1, uint64_t(std::ceil(q * double(m_count) - 1e-9)));
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += m_counts[std::size_t(b)];
        if (seen >= rank)
            return std::min(highestIn(b), m_max);
    }
    return m_max;
}

} // namespace Load
