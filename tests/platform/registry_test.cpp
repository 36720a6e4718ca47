/*
 * Exercises the Reg* calls and checks their effect mostly through registry_store, which reads keys
 * and values by root and path without needing an open handle. The store is shared state: it
 * outlives handles and test bodies, so the fixture empties it on both sides of a test. A typical
 * test creates a key, writes through the handle, closes it and then inspects the store. Paths
 * start as UTF-8; wide converts them for the Reg* calls, while registry_store takes the narrow
 * form directly. Handles from createKey belong to the test, which has to close them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/posix/registry_store.h"
#include "platform/posix/utf16.h"
#include "platform/win32.h"

namespace {

// Returns a temporary at the call sites below, so the pointer from c_str() lasts just until the
// end of the full expression. Passing it straight into a Reg* call is fine; storing it would leave
// it dangling.
std::u16string wide(const std::string& text) {
    return utf16FromUtf8(text);
}

// Lays text out as REG_SZ data: UTF-16 units with the low byte first, then a two-byte terminator.
// For example u"A" becomes 41 00 00 00, and empty text still gives two bytes.
std::vector<BYTE> bytesOf(const std::u16string& text) {
    std::vector<BYTE> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    // The terminator counts as part of the value's data, so the sizes passed to RegSetValueExW
    // include it.
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Gives a test an empty store with no denials left from an earlier one. Clearing beforehand as
// well as afterwards keeps a test independent of what ran before it in the same process.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override { registry_store::clear(); }
    void TearDown() override { registry_store::clear(); }

    // Creates the key for writing and keeps its handle for the test.
    HKEY createKey(HKEY root, const std::string& path, REGSAM access = KEY_WRITE) {
        // Stays null if creation fails, so a test that carries on after the failed expectation
        // holds no stray handle.
        HKEY key = nullptr;
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns a handle.
        EXPECT_EQ(RegCreateKeyExW(root, wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
};

// Writes one value per type, empty data included, and compares type and bytes separately. Nothing
// may be added, trimmed or converted on the way into the store.
TEST_F(Registry, ValuesReadBackWithTheirTypesAndExactBytes) {
    const HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velomar");
    const std::vector<BYTE> friendlyName = bytesOf(u"Velomar APO");
    const std::vector<BYTE> emptyText = bytesOf(u"");
    const DWORD flags = 0xE;
    // Views the DWORD as its four bytes in memory, which on a little-endian machine are 0E 00 00
    // 00.
    const std::vector<BYTE> flagBytes(reinterpret_cast<const BYTE*>(&flags),
                                      reinterpret_cast<const BYTE*>(&flags) + 4);
    // Begins with a zero byte so that code treating the data as text would cut it short and fail
    // the comparison.
    const std::vector<BYTE> binary = {0x00, 0xFF, 0x10};

    struct Written {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The last row has no data at all: its size is 0 and data() may be null. It still has to be
    // stored as a value that exists, which the has_value check below tells apart from a missing
    // one.
    const Written values[] = {
        {"FriendlyName", REG_SZ, friendlyName},
        {"Copyright", REG_SZ, emptyText},
        {"Flags", REG_DWORD, flagBytes},
        {"Blob", REG_BINARY, binary},
        {"Nothing", REG_NONE, {}},
    };
    for (const Written& value : values)
        ASSERT_EQ(RegSetValueExW(key, wide(value.name).c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
    // Closed before reading, so the values must live in the store and not in the handle.
    RegCloseKey(key);

    // Eleven characters at two bytes each make 22, plus 2 for the terminator; the empty text is
    // the terminator alone. This pins down the helper that the comparisons rely on.
    EXPECT_EQ(friendlyName.size(), 24u);
    EXPECT_EQ(emptyText.size(), 2u);
    for (const Written& value : values) {
        SCOPED_TRACE(value.name);
        // The path is in lower case although the key was created in mixed case, so this also
        // checks that lookup ignores case.
        const auto stored =
            registry_store::readValue(HKEY_LOCAL_MACHINE, "software\\velomar", value.name);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, value.type);
        EXPECT_EQ(stored->data, value.data);
    }
    // text() turns the UTF-16 bytes back into UTF-8 without the terminator, so 24 stored bytes
    // read as 11 characters.
    EXPECT_EQ(
        registry_store::readValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velomar", "FriendlyName")->text(),
        "Velomar APO");
    EXPECT_FALSE(
        registry_store::readValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velomar", "Missing").has_value());
}

// Names are listed in order of first writing, not sorted. Writing an existing name again in
// another case replaces its data but keeps both its position and its first spelling.
TEST_F(Registry, ValueNamesKeepTheOrderOfFirstWriting) {
    const HKEY key = createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects\\{X}");
    const DWORD one = 1;
    for (const char* name : {"MajorVersion", "MinorVersion", "Flags", "APOInterface0"})
        RegSetValueExW(key, wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof one);
    // A different number from the first round, so the final check can tell replaced data from data
    // left alone.
    const DWORD two = 2;
    RegSetValueExW(key, wide("MINORVERSION").c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&two), sizeof two);
    RegCloseKey(key);

    const std::string path = "AudioEngine\\AudioProcessingObjects\\{X}";
    EXPECT_EQ(registry_store::valueNames(HKEY_CLASSES_ROOT, path),
              (std::vector<std::string>{"MajorVersion", "MinorVersion", "Flags", "APOInterface0"}));
    // Looked up under the first spelling, yet it holds the bytes written under the upper-case one:
    // 2 as a little-endian DWORD.
    EXPECT_EQ(registry_store::readValue(HKEY_CLASSES_ROOT, path, "MinorVersion")->data,
              (std::vector<BYTE>{2, 0, 0, 0}));
}

// A null name and a zero-length name address the same value. The second write therefore replaces
// the first, leaving one entry in the list with the second text.
TEST_F(Registry, DefaultValueHasTheEmptyNameWhetherNullOrEmptyIsPassed) {
    const HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}",
                               KEY_SET_VALUE | KEY_WOW64_64KEY);
    const std::vector<BYTE> first = bytesOf(u"first");
    const std::vector<BYTE> second = bytesOf(u"Velomar APO");
    ASSERT_EQ(
        RegSetValueExW(key, nullptr, 0, REG_SZ, first.data(), static_cast<DWORD>(first.size())),
        ERROR_SUCCESS);
    // A name consisting of just the terminator, as opposed to the null pointer passed in the first
    // write.
    const WCHAR empty[] = {0};
    ASSERT_EQ(
        RegSetValueExW(key, empty, 0, REG_SZ, second.data(), static_cast<DWORD>(second.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_EQ(registry_store::valueNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}"),
              std::vector<std::string>{""});
    EXPECT_EQ(
        registry_store::readValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}", "")->text(),
        "Velomar APO");
}

// One call creates the whole chain of missing keys. Repeating it in another case opens the
// existing key, which the disposition reports and the unchanged subkey lists confirm.
TEST_F(Registry, CreateMakesIntermediateKeysAndReportsWhetherItCreated) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              wide("SOFTWARE\\Classes\\CLSID\\{X}\\InprocServer32").c_str(), 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // The {X} key was not asked for by itself; it exists because it lies on the path to
    // InprocServer32.
    EXPECT_TRUE(registry_store::keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}"));
    EXPECT_EQ(registry_store::subkeyNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}"),
              std::vector<std::string>{"InprocServer32"});

    // Besides the case, this call leaves out KEY_WOW64_64KEY, so it also shows that keys made with
    // and without the flag share one tree.
    ASSERT_EQ(RegCreateKeyExW(
                  HKEY_LOCAL_MACHINE, wide("software\\classes\\clsid\\{x}\\INPROCSERVER32").c_str(),
                  0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    // Still a single entry in its first spelling; a case-sensitive store would have added a second
    // one, {x}.
    EXPECT_EQ(registry_store::subkeyNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID"),
              std::vector<std::string>{"{X}"});
}

// HKEY_CLASSES_ROOT and SOFTWARE\Classes under the local machine are two names for one tree. A key
// is created through each name and found through the other, since a one-way copy would satisfy
// just one of the checks.
TEST_F(Registry, ClassesRootShowsTheMachineClassesKey) {
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects"));
    EXPECT_TRUE(registry_store::keyExists(
        HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects"));
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{X}"));
    EXPECT_TRUE(registry_store::keyExists(HKEY_CLASSES_ROOT, "CLSID\\{X}"));
}

// Open and delete report a missing key and, unlike create, make nothing on the way.
TEST_F(Registry, MissingKeysAreNotFound) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, wide("AudioEngine\\AudioProcessingObjects").c_str(),
                            0, KEY_WRITE, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide("SOFTWARE\\Classes\\CLSID\\{X}").c_str(),
                              KEY_WOW64_64KEY, 0),
              ERROR_FILE_NOT_FOUND);
    // The refused delete named a deeper path, so this would catch a lookup that creates parents
    // while walking down.
    EXPECT_FALSE(registry_store::keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID"));
    // Listing a key that does not exist gives an empty list instead of an error, so callers
    // needing to tell the two apart have to ask keyExists.
    EXPECT_TRUE(registry_store::valueNames(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere").empty());
}

// The case differs in both parts of the path, so matching has to ignore case at each level and not
// just in the last name.
TEST_F(Registry, OpenFindsAKeyWhateverTheCase) {
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, wide("AUDIOENGINE\\audioprocessingobjects").c_str(),
                            0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Deletion is not recursive: a key with a child is refused and left whole. Removing a tree
// therefore has to go from the leaves upwards, as the second half does.
TEST_F(Registry, AKeyWithSubkeysCannotBeDeleted) {
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"));
    EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, wide("CLSID\\{X}").c_str(), KEY_WOW64_64KEY, 0),
              ERROR_ACCESS_DENIED);
    EXPECT_TRUE(registry_store::keyExists(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"));

    EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, wide("CLSID\\{X}\\InprocServer32").c_str(),
                              KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT, wide("CLSID\\{X}").c_str(), KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    EXPECT_FALSE(registry_store::keyExists(HKEY_CLASSES_ROOT, "CLSID\\{X}"));
    // Deleting {X} leaves its parent in place even though the parent is now empty.
    EXPECT_TRUE(registry_store::keyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

// Values go with their key. If the store kept them under the path, the recreated key would show
// APOInterface1 again.
TEST_F(Registry, DeletingAKeyTakesItsValuesAndRecreatingStartsEmpty) {
    HKEY key = createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects\\{X}");
    const DWORD one = 1;
    RegSetValueExW(key, wide("APOInterface1").c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteKeyExW(HKEY_CLASSES_ROOT,
                              wide("AudioEngine\\AudioProcessingObjects\\{X}").c_str(), 0, 0),
              ERROR_SUCCESS);
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects\\{X}"));
    EXPECT_TRUE(
        registry_store::valueNames(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects\\{X}")
            .empty());
}

// Separates two states of a handle. One whose key was deleted is still open and must be closed,
// but writes through it fail with ERROR_KEY_DELETED; one that was closed is rejected as invalid.
TEST_F(Registry, HandlesOfDeletedKeysAndClosedHandlesFail) {
    const HKEY parent = createKey(HKEY_CLASSES_ROOT, "AudioEngine\\AudioProcessingObjects");
    // Created relative to the parent handle, so the path holds just the last part. An open key
    // serves as a root in the same way as a predefined one.
    const HKEY child = createKey(parent, "{X}");
    // The child handle is deliberately still open here; deletion is not held back by it.
    ASSERT_EQ(RegDeleteKeyExW(parent, wide("{X}").c_str(), 0, 0), ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(child, wide("Flags").c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    // The first close ended the handle's life, so a second one has to be reported, not quietly
    // accepted.
    EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(parent, wide("Flags").c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_INVALID_HANDLE);
}

// Access is checked against the rights asked for when the handle was opened, not against what the
// key itself would permit.
TEST_F(Registry, SettingAValueNeedsAKeyOpenedForIt) {
    RegCloseKey(createKey(HKEY_CLASSES_ROOT, "CLSID\\{X}"));
    HKEY key = nullptr;
    // KEY_QUERY_VALUE lacks the KEY_SET_VALUE right that KEY_WRITE includes, so opening succeeds
    // and the write is what gets refused.
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, wide("CLSID\\{X}").c_str(), 0, KEY_QUERY_VALUE, &key),
        ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    EXPECT_TRUE(registry_store::valueNames(HKEY_CLASSES_ROOT, "CLSID\\{X}").empty());
}

// A leading backslash is an error and is not stripped; the second check makes sure no CLSID key
// appeared anyway.
TEST_F(Registry, SubkeyPathsMayNotStartWithASeparator) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, wide("\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_FALSE(registry_store::keyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

// Runs four operations against a denied path. A refusal has to return ERROR_ACCESS_DENIED and
// leave the tree as it was, for the denied key, for keys below it and for the parents on the way
// to it.
TEST_F(Registry, ADeniedKeyRefusesCreateOpenAndDelete) {
    const std::string denied = "AudioEngine\\AudioProcessingObjects";
    struct Attempt {
        const char* name;
        bool keyExistsBefore;
        // A plain function pointer, so the lambdas in the table cannot capture and receive the
        // path as an argument.
        LSTATUS (*call)(const std::u16string& path);
    };
    const Attempt attempts[] = {
        {"create the key", false,
         [](const std::u16string& path) {
             HKEY key = nullptr;
             return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &key, nullptr);
         }},
        {"create a key below it", false,
         [](const std::u16string& path) {
             HKEY key = nullptr;
             // The denial names the parent path, so this row shows that it also covers keys below.
             const std::u16string below = path + u"\\{X}";
             return RegCreateKeyExW(HKEY_CLASSES_ROOT, below.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &key, nullptr);
         }},
        {"open the existing key", true,
         [](const std::u16string& path) {
             HKEY key = nullptr;
             return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_WRITE, &key);
         }},
        {"delete the existing key", true,
         [](const std::u16string& path) {
             return RegDeleteKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, 0);
         }},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        // Rows share the store within one test, so the keys and the denial from the previous row
        // have to go first.
        registry_store::clear();
        // Has to come before denyAccess, which would otherwise refuse this setup step too.
        if (attempt.keyExistsBefore) RegCloseKey(createKey(HKEY_CLASSES_ROOT, denied));
        registry_store::denyAccess(HKEY_CLASSES_ROOT, denied);
        EXPECT_EQ(attempt.call(wide(denied)), ERROR_ACCESS_DENIED);
        // Whether the key exists must be the same as before the attempt: still absent after a
        // refused create, still present after a refused delete.
        EXPECT_EQ(registry_store::keyExists(HKEY_CLASSES_ROOT, denied), attempt.keyExistsBefore);
        EXPECT_EQ(registry_store::keyExists(HKEY_CLASSES_ROOT, "AudioEngine"),
                  attempt.keyExistsBefore)
            << "a refused creation leaves no intermediate key behind";
    }
}

// Four threads work on separate keys under the same parent, so they contend for the store itself.
// Lost or misplaced writes show up as a wrong count or order in a writer's list.
TEST_F(Registry, ConcurrentWritersEachFindTheirOwnValues) {
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        // The writer number is captured by value because the loop variable changes while the
        // threads run.
        writers.emplace_back([writer] {
            for (DWORD i = 0; i < 50; ++i) {
                HKEY key = nullptr;
                const std::u16string path = wide("SOFTWARE\\Writer" + std::to_string(writer));
                // Runs on each round: the first call creates the key and later ones open it,
                // mixing key creation and lookup with the other threads' writes. A failure ends
                // the writer early, which the count of 50 then exposes.
                if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &key, nullptr) != ERROR_SUCCESS)
                    return;
                RegSetValueExW(key, wide("V" + std::to_string(i)).c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&i), sizeof i);
                RegCloseKey(key);
            }
        });
    }
    // The threads must have finished before the lists are read, or the counts could be taken
    // midway.
    for (std::thread& writer : writers) writer.join();
    for (int writer = 0; writer < 4; ++writer) {
        const std::vector<std::string> names = registry_store::valueNames(
            HKEY_LOCAL_MACHINE, "SOFTWARE\\Writer" + std::to_string(writer));
        ASSERT_EQ(names.size(), 50u);
        // One thread wrote these names in sequence, so first-writing order puts V0 at the front
        // and V49 at the back.
        EXPECT_EQ(names.front(), "V0");
        EXPECT_EQ(names.back(), "V49");
    }
}

// The fixture depends on this: if clear kept keys or denials, results would depend on the order of
// the tests.
TEST_F(Registry, ClearEmptiesTheStoreAndLiftsDenials) {
    RegCloseKey(createKey(HKEY_CURRENT_USER, "Software\\Velomar"));
    registry_store::denyAccess(HKEY_CLASSES_ROOT, "AudioEngine");
    registry_store::clear();
    // Checks the intermediate key, so removing the leaf alone would not be enough.
    EXPECT_FALSE(registry_store::keyExists(HKEY_CURRENT_USER, "Software"));
    // This path was denied before the clear, so a successful creation shows the denial is gone.
    HKEY key = createKey(HKEY_CLASSES_ROOT, "AudioEngine");
    EXPECT_NE(key, nullptr);
    RegCloseKey(key);
}

}  // namespace
