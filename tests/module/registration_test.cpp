/*
 * Runs the module's registration entry points, and RegisterAPO directly, and then reads the
 * results back through registry_store. The tests compare value types, exact bytes, value order and
 * HRESULTs over three keys: the APO key under HKEY_CLASSES_ROOT, and the class key with its
 * InprocServer32 subkey under HKEY_LOCAL_MACHINE. The store and g_moduleHandle are shared by the
 * tests, so the fixture empties the one and restores the other around each test. Error cases also
 * check what a failed call leaves in the store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effect/reg_properties.h"
#include "module/module_exports.h"
#include "module/module_state.h"
#include "platform/apo/apo_interfaces.h"
#include "platform/apo/register_apo.h"
#include "platform/posix/registry_store.h"
#include "platform/wide_text.h"

namespace {

// Each path is built from one declared above it, so the order of these definitions matters. The
// paths carry no root: the first two belong under HKEY_CLASSES_ROOT, the last two under
// HKEY_LOCAL_MACHINE.
const std::string kApoParentKey = "AudioEngine\\AudioProcessingObjects";
const std::string kApoKey = kApoParentKey + "\\{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";
const std::string kClassKey = "SOFTWARE\\Classes\\CLSID\\{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";
const std::string kServerKey = kClassKey + "\\InprocServer32";

// These are Win32 error codes in HRESULT form, 0x80070000 plus the code: 2 for file not found, 5
// for access denied and 0x7E (126) for module not found.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kModuleNotFound = static_cast<HRESULT>(0x8007007Eu);

// The length is in characters and must count the terminator, because the registry strings are
// stored with it: 12 characters give 24 bytes.
std::vector<BYTE> bytesOf(const WCHAR* text, std::size_t charactersWithTerminator) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text);
    return {bytes, bytes + charactersWithTerminator * sizeof(WCHAR)};
}

// Copies the value in the machine's own byte order, which is how the expected REG_DWORD data is
// compared.
std::vector<BYTE> bytesOf(DWORD value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    return {bytes, bytes + sizeof(value)};
}

// N includes the terminator, so the array for an empty text still yields one character, that is
// two zero bytes, and not an empty vector.
template <std::size_t N>
std::vector<BYTE> bytesOf(const std::array<WCHAR, N>& text) {
    return bytesOf(text.data(), N);
}

// The registration record with a second interface after the first, laid out as the engine's
// SDK lays out a record that lists more than one.
struct TwoInterfaceRecord {
    APO_REG_PROPERTIES properties;
    IID secondInterface;
};

// Works on a copy of g_regProperties, so the global record keeps its own interface count for the
// DllRegisterServer calls that follow. The count of 2 is what makes RegisterAPO go on to
// secondInterface, which therefore has to stay directly behind the properties.
TwoInterfaceRecord twoInterfaceRecord() {
    TwoInterfaceRecord record{g_regProperties, IID_IAudioProcessingObjectRT};
    record.properties.u32NumAPOInterfaces = 2;
    return record;
}

class Registration : public ::testing::Test {
  protected:
    // The store is emptied here as well as in TearDown, so a test does not depend on what ran
    // before the fixture.
    void SetUp() override {
        registry_store::clear();
        savedModuleHandle = g_moduleHandle;
    }
    void TearDown() override {
        g_moduleHandle = savedModuleHandle;
        registry_store::clear();
    }

    // Looks at the three keys that registration creates. The shared parent of the APO key is not
    // checked, so it may remain.
    static bool nothingRegistered() {
        return !registry_store::keyExists(HKEY_CLASSES_ROOT, kApoKey) &&
               !registry_store::keyExists(HKEY_LOCAL_MACHINE, kClassKey) &&
               !registry_store::keyExists(HKEY_LOCAL_MACHINE, kServerKey);
    }

    HMODULE savedModuleHandle = nullptr;
};

TEST_F(Registration, WritesTheApoValuesInOrderWithTheirTypesAndBytes) {
    ASSERT_EQ(DllRegisterServer(), S_OK);

    struct Expected {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Expected values[] = {
        {"FriendlyName", REG_SZ, bytesOf(wideText("Velomar APO"))},
        {"Copyright", REG_SZ, bytesOf(wideText(""))},
        {"MajorVersion", REG_DWORD, bytesOf(1)},
        {"MinorVersion", REG_DWORD, bytesOf(0)},
        {"Flags", REG_DWORD, bytesOf(15)},
        {"MinInputConnections", REG_DWORD, bytesOf(1)},
        {"MaxInputConnections", REG_DWORD, bytesOf(1)},
        {"MinOutputConnections", REG_DWORD, bytesOf(1)},
        {"MaxOutputConnections", REG_DWORD, bytesOf(1)},
        {"MaxInstances", REG_DWORD, bytesOf(0xFFFFFFFFu)},
        {"NumAPOInterfaces", REG_DWORD, bytesOf(1)},
        {"APOInterface0", REG_SZ, bytesOf(wideText("{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"))},
    };
    std::vector<std::string> expectedNames;
    for (const Expected& value : values) {
        SCOPED_TRACE(value.name);
        expectedNames.push_back(value.name);
        const auto stored = registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, value.name);
        // A fatal check, because the lines below dereference the optional.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, value.type);
        EXPECT_EQ(stored->data, value.data);
    }
    // Comparing the full list of names catches a surplus value and a changed order, which the
    // lookups by name above would miss.
    EXPECT_EQ(registry_store::valueNames(HKEY_CLASSES_ROOT, kApoKey), expectedNames);
    // "Velomar APO" has 11 characters, 12 with the terminator, hence 24 bytes. The interface id in
    // braces has 38, 39 with the terminator, hence 78.
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "FriendlyName")->data.size(),
              24u);
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface0")->data.size(),
              78u);
}

TEST_F(Registration, WritesTheComClassKeysWithTheModulesFullPath) {
    ASSERT_EQ(DllRegisterServer(), S_OK);

    const auto className = registry_store::readValue(HKEY_LOCAL_MACHINE, kClassKey, "");
    ASSERT_TRUE(className.has_value());
    EXPECT_EQ(className->type, REG_SZ);
    EXPECT_EQ(className->data, bytesOf(wideText("Velomar APO")));
    EXPECT_EQ(className->data.size(), 24u);

    WCHAR path[1024];
    // The returned length leaves out the terminator, so the comparison with the stored data below
    // adds one.
    const DWORD length = GetModuleFileNameW(g_moduleHandle, path, 1024);
    ASSERT_GT(length, 0u);
    const auto server = registry_store::readValue(HKEY_LOCAL_MACHINE, kServerKey, "");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->type, REG_SZ);
    EXPECT_EQ(server->data, bytesOf(path, length + 1));
    EXPECT_EQ(server->text().front(), '/') << "a full path";

    const auto threading =
        registry_store::readValue(HKEY_LOCAL_MACHINE, kServerKey, "ThreadingModel");
    ASSERT_TRUE(threading.has_value());
    EXPECT_EQ(threading->type, REG_SZ);
    EXPECT_EQ(threading->data, bytesOf(wideText("Both")));
    EXPECT_EQ(threading->data.size(), 10u);
    // The empty name is the key's default value, which holds the module path and is expected
    // first.
    EXPECT_EQ(registry_store::valueNames(HKEY_LOCAL_MACHINE, kServerKey),
              (std::vector<std::string>{"", "ThreadingModel"}));
}

// The earlier record has two interfaces and the module's own has one. Merely overwriting values
// would leave APOInterface1 beside a count of 1, so this passes only if the old key's values are
// removed first.
TEST_F(Registration, RegisteringAgainDropsValuesOfAnEarlierRegistration) {
    const TwoInterfaceRecord earlier = twoInterfaceRecord();
    ASSERT_EQ(RegisterAPO(&earlier.properties), S_OK);
    ASSERT_TRUE(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface1").has_value());

    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_FALSE(
        registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface1").has_value());
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "NumAPOInterfaces")->data,
              bytesOf(1));
}

TEST_F(Registration, AnApoKeyWithSubkeysIsWrittenOver) {
    const TwoInterfaceRecord earlier = twoInterfaceRecord();
    ASSERT_EQ(RegisterAPO(&earlier.properties), S_OK);
    HKEY subkey = nullptr;
    // The array returned by wideText is a temporary that lives until the whole call expression has
    // ended, so the pointer from data() stays valid for the call.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT,
                        wideText("AudioEngine\\AudioProcessingObjects\\"
                                 "{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}\\Extra")
                            .data(),
                        0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &subkey, nullptr),
        ERROR_SUCCESS);
    // Closing the handle does not remove the key, so Extra is still there when DllRegisterServer
    // runs.
    RegCloseKey(subkey);

    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "NumAPOInterfaces")->data,
              bytesOf(1));
    EXPECT_TRUE(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface1").has_value())
        << "a key with subkeys cannot be deleted, so what is not rewritten stays";
}

TEST_F(Registration, UnregisteringRemovesAllThreeKeysAndThenFindsNothing) {
    EXPECT_EQ(DllUnregisterServer(), kFileNotFound) << "nothing was ever registered";
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(nothingRegistered());
    EXPECT_EQ(DllUnregisterServer(), kFileNotFound);
}

// Denies one key at a time. Wherever in the sequence the refusal falls, the keys written before it
// must be taken back, and the caller must still get the access error rather than the result of the
// clean-up.
TEST_F(Registration, AKeyThatCannotBeWrittenFailsTheRegistrationAndLeavesNothingBehind) {
    struct Case {
        HKEY root;
        std::string deniedKey;
    };
    const Case cases[] = {
        {HKEY_CLASSES_ROOT, kApoParentKey},
        {HKEY_CLASSES_ROOT, kApoKey},
        {HKEY_LOCAL_MACHINE, kClassKey},
        {HKEY_LOCAL_MACHINE, kServerKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deniedKey);
        // Each case starts from an empty store, so keys found afterwards can only come from its
        // own call.
        registry_store::clear();
        registry_store::denyAccess(c.root, c.deniedKey);
        EXPECT_EQ(DllRegisterServer(), kAccessDenied);
        EXPECT_TRUE(nothingRegistered());
    }
}

TEST_F(Registration, AModulePathThatCannotBeHadFailsBeforeAnythingIsWritten) {
    // An address that belongs to no loaded module, so the path lookup fails. TearDown puts the
    // real handle back.
    g_moduleHandle = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x10));
    EXPECT_EQ(DllRegisterServer(), kModuleNotFound);
    EXPECT_TRUE(nothingRegistered());
}

TEST_F(Registration, RegisterApoNamesEveryInterfaceByItsIndex) {
    const TwoInterfaceRecord record = twoInterfaceRecord();
    ASSERT_EQ(RegisterAPO(&record.properties), S_OK);
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface0")->text(),
              "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}");
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "APOInterface1")->text(),
              "{9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}");
}

TEST_F(Registration, RegisterApoRefusesWhatItCannotWrite) {
    EXPECT_EQ(RegisterAPO(nullptr), E_POINTER);

    struct Case {
        const char* name;
        // Picks the text field to spoil. The lambdas capture nothing, so they convert to plain
        // function pointers, and they return a pointer into the record passed in, so writing
        // through it changes the local copy.
        WCHAR* (*field)(APO_REG_PROPERTIES&);
        std::vector<std::string> valuesWritten;
    };
    const Case cases[] = {
        {"friendly name without terminator",
         [](APO_REG_PROPERTIES& p) { return p.szFriendlyName; },
         {}},
        {"copyright without terminator",
         [](APO_REG_PROPERTIES& p) { return p.szCopyrightInfo; },
         {"FriendlyName"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_store::clear();
        APO_REG_PROPERTIES record = g_regProperties;
        WCHAR* text = c.field(record);
        // Fills all 256 characters, which leaves no room for a terminator. The longest valid text
        // below stops at 255.
        for (std::size_t i = 0; i < 256; ++i) text[i] = 'x';
        EXPECT_EQ(RegisterAPO(&record), E_INVALIDARG);
        EXPECT_EQ(registry_store::valueNames(HKEY_CLASSES_ROOT, kApoKey), c.valuesWritten)
            << "the first failed write ends the sequence";
    }

    registry_store::clear();
    APO_REG_PROPERTIES longest = g_regProperties;
    for (std::size_t i = 0; i < 255; ++i) longest.szFriendlyName[i] = 'x';
    longest.szFriendlyName[255] = 0;
    EXPECT_EQ(RegisterAPO(&longest), S_OK)
        << "255 characters and the terminator fill 512 bytes exactly";
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, kApoKey, "FriendlyName")->data.size(),
              512u);
}

}  // namespace
