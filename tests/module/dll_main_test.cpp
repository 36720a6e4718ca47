/*
 * Calls DllMain directly with the four reason codes and checks that it returns TRUE and stores the
 * handle for process attach alone.
 */
#include <gtest/gtest.h>

#include "module/module_exports.h"
#include "module/module_state.h"

namespace {

TEST(DllMain, KeepsTheModuleHandleAtProcessAttachOnly) {
    struct Case {
        DWORD reason;
        bool keepsHandle;
    };
    const Case cases[] = {
        {DLL_PROCESS_ATTACH, true},
        {DLL_THREAD_ATTACH, false},
        {DLL_THREAD_DETACH, false},
        {DLL_PROCESS_DETACH, false},
    };
    const HMODULE before = g_moduleHandle;
    auto* const handle = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x1000));
    for (const Case& c : cases) {
        // Cleared before each call, so the handle stored by the attach case cannot linger into the
        // next one.
        g_moduleHandle = nullptr;
        EXPECT_EQ(DllMain(handle, c.reason, nullptr), TRUE) << c.reason;
        EXPECT_EQ(g_moduleHandle, c.keepsHandle ? handle : nullptr) << c.reason;
    }
    g_moduleHandle = before;
}

}  // namespace
