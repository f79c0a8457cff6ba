// Bounded text operations at the edge of their buffers: a text of
// capacity - 1 units fits, one unit more ends the process with the abort
// status (3) and no message, before anything is written past the buffer.
#include "launcher/bounded_text.h"
#include "self_rerun.h"

#include <gtest/gtest.h>
#include <wchar.h>

#include <string>

namespace {


std::wstring units(size_t count, wchar_t unit = L'a')
{
    return std::wstring(count, unit);
}

// Buffer of capacity units followed by guard units that must stay untouched.
struct guarded_buffer {
    static const size_t guard = 8;
    std::wstring storage;
    size_t capacity;

    explicit guarded_buffer(size_t capacity_units)
        : storage(capacity_units + guard, L'#'), capacity(capacity_units) {}
    wchar_t *data() { return &storage[0]; }
    bool guard_intact() const { return storage.compare(capacity, guard, units(guard, L'#')) == 0; }
};

TEST(bounded_text, copy_fits_up_to_capacity_minus_one)
{
    for (size_t capacity : {1u, 2u, 16u, 4096u}) {
        guarded_buffer buffer(capacity);
        std::wstring source = units(capacity - 1, L'x');
        copy_wide_bounded(buffer.data(), capacity, source.c_str());
        EXPECT_EQ(source, buffer.data()) << "capacity " << capacity;
        EXPECT_TRUE(buffer.guard_intact()) << "capacity " << capacity;
    }
}

TEST(bounded_text, copy_replaces_the_old_text)
{
    wchar_t buffer[8] = L"abcdef";
    copy_wide_bounded(buffer, 8, L"xy");
    EXPECT_STREQ(L"xy", buffer);
}

TEST(bounded_text, append_fits_up_to_capacity_minus_one)
{
    // (existing text, appended text) whose lengths add up to capacity - 1.
    const size_t capacity = 10;
    for (size_t existing = 0; existing <= capacity - 1; ++existing) {
        guarded_buffer buffer(capacity);
        copy_wide_bounded(buffer.data(), capacity, units(existing, L'p').c_str());
        std::wstring source = units(capacity - 1 - existing, L's');
        append_wide_bounded(buffer.data(), capacity, source.c_str());
        EXPECT_EQ(units(existing, L'p') + source, buffer.data()) << "existing " << existing;
        EXPECT_TRUE(buffer.guard_intact()) << "existing " << existing;
    }
}

TEST(bounded_text, widened_char_fills_the_last_free_unit)
{
    wchar_t buffer[4] = L"ab";
    append_widened_char(buffer, 4, 'Z');
    EXPECT_STREQ(L"abZ", buffer);
    wchar_t unit_buffer[3] = L"q";
    append_wide_unit(unit_buffer, 3, L'\x20ac');
    EXPECT_STREQ(L"q\x20ac", unit_buffer);
}

TEST(bounded_text_death, copy_of_capacity_units_or_more_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t capacity = 16;
    for (size_t length : {capacity, capacity + 1}) {
        std::wstring source = units(length);
        EXPECT_EXIT(
            {
                wchar_t buffer[capacity];
                copy_wide_bounded(buffer, capacity, source.c_str());
            },
            testing::ExitedWithCode(abort_status), "^$")
            << "length " << length;
    }
    EXPECT_EXIT(
        {
            wchar_t buffer[1];
            copy_wide_bounded(buffer, 0, L"");
        },
        testing::ExitedWithCode(abort_status), "^$");
}

TEST(bounded_text_death, append_past_capacity_minus_one_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t capacity = 16;
    // existing + appended = capacity and capacity + 1; also a full buffer
    // given one more unit.
    struct {
        size_t existing, appended;
    } cases[] = {{5, 11}, {5, 12}, {0, 16}, {15, 1}};
    for (auto c : cases) {
        std::wstring existing = units(c.existing, L'p');
        std::wstring appended = units(c.appended, L's');
        EXPECT_EXIT(
            {
                wchar_t buffer[capacity];
                copy_wide_bounded(buffer, capacity, existing.c_str());
                append_wide_bounded(buffer, capacity, appended.c_str());
            },
            testing::ExitedWithCode(abort_status), "^$")
            << c.existing << " + " << c.appended;
    }
}

TEST(bounded_text_death, widened_char_into_a_full_buffer_aborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            wchar_t buffer[4] = L"abc";
            append_widened_char(buffer, 4, 'Z');
        },
        testing::ExitedWithCode(abort_status), "^$");
}

}  // namespace
