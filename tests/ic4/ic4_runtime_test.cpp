// The GenTL producer set-up, the device list and the no-devices message.
#include "camera/capture/ic4_runtime.h"

#include <gtest/gtest.h>

#include "tests/ic4/substitute_sdk.h"
#include "tests/support/temp_dir.h"

namespace camaralumo {
namespace {

using nlohmann::json;
using testing::camera;
using testing::ScopedVariable;
using testing::SubstituteSdk;
using testing::TempDir;

std::string env(const char* name) {
    return platform::get_environment_variable(name).value_or("");
}

std::string ascii_upper_for_test(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

TEST(GentlSetUp, ProducerFolderSearchAndTheSearchList) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // producer files to create, under the program folder
        std::string gentl_before;        // "{gentl}" stands for the program's gentl folder
        std::string chosen;              // relative to the program folder; empty: none
        std::string gentl_after;
    };
    const Case cases[] = {
        {"no producer anywhere: nothing chosen, the list as it was", {}, "/opt/a", "", "/opt/a"},
        {"gentl folder goes in front of the earlier entries",
         {"gentl/ic4-gentl-gev_x64.cti"},
         "/opt/a::/opt/b",
         "gentl",
         "{gentl}:/opt/a:/opt/b"},
        {"the other producer file name marks a folder too",
         {"third_party/ic4_gentl/bin/ic4-gentl-gev.cti"},
         "",
         "third_party/ic4_gentl/bin",
         "{dir}/third_party/ic4_gentl/bin"},
        {"gentl is searched first and the search stops there",
         {"gentl/ic4-gentl-gev.cti", "third_party/ic4_gentl/bin/ic4-gentl-gev_x64.cti"},
         "",
         "gentl",
         "{gentl}"},
        {"already listed in other letter case: the list stays",
         {"gentl/ic4-gentl-gev_x64.cti"},
         "/opt/a:{GENTL}",
         "gentl",
         "/opt/a:{GENTL}"},
        {"a folder without the producer file is passed over", {"gentl/otro.cti"}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Upper-case letters in the program folder, so that a folded copy differs.
        TempDir tmp;
        const std::filesystem::path dir = tmp / "Programa";
        std::filesystem::create_directories(dir);
        const auto expand = [&](std::string text) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"{gentl}", (dir / "gentl").string()},
                  {"{GENTL}", ascii_upper_for_test((dir / "gentl").string())},
                  {"{dir}", dir.string()}}) {
                for (size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, key.size(), value);
            }
            return text;
        };
        for (const std::string& file : c.files) {
            std::filesystem::create_directories((dir / file).parent_path());
            testing::write_file(dir / file, "cti");
        }
        ScopedVariable gentl("GENICAM_GENTL64_PATH", expand(c.gentl_before));
        ScopedVariable cache("GENICAM_CACHE_V3_0", "");
        const std::filesystem::path chosen = configure_gentl_environment(dir, {});
        EXPECT_EQ(chosen, c.chosen.empty() ? std::filesystem::path() : dir / c.chosen);
        EXPECT_EQ(env("GENICAM_GENTL64_PATH"), expand(c.gentl_after));
    }
}

TEST(GentlSetUp, CacheFolderUnlessTheVariableIsSet) {
    TempDir program, data;
    {
        ScopedVariable cache("GENICAM_CACHE_V3_0", "");
        configure_gentl_environment(program.path(), data / "Arvent" / "CamaraLumo");
        const std::filesystem::path expected = data / "Arvent" / "CamaraLumo" / "GenICamCache";
        EXPECT_EQ(env("GENICAM_CACHE_V3_0"), expected.string());
        EXPECT_TRUE(std::filesystem::is_directory(expected));
    }
    {
        ScopedVariable cache("GENICAM_CACHE_V3_0", "/ya/configurado");
        configure_gentl_environment(program.path(), data.path());
        EXPECT_EQ(env("GENICAM_CACHE_V3_0"), "/ya/configurado");
    }
    {
        // A cache folder that cannot be made leaves the variable alone.
        ScopedVariable cache("GENICAM_CACHE_V3_0", "");
        testing::write_file(data / "fichero", "x");
        EXPECT_NO_THROW(configure_gentl_environment(program.path(), data / "fichero"));
        EXPECT_EQ(env("GENICAM_CACHE_V3_0"), "");
    }
}

TEST(Ic4Devices, OneRecordPerDeviceInEnumerationOrder) {
    SubstituteSdk sdk;
    sdk.use({{"devices",
              json::array(
                  {camera("DFK 33GX264", "AB12",
                          {{"user_id", "mesa"}, {"version", "2.1"}, {"interface", "GigEVision"}}),
                   camera("DMK 37BUX", "CD34",
                          {{"unique_name", "37BUX-CD34"}, {"interface", "USB3"}})})}});
    auto lib = sdk.fresh_library();
    const std::vector<Ic4DeviceRecord> devices = list_ic4_devices(*lib);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].index, "0");
    EXPECT_EQ(devices[0].model, "DFK 33GX264");
    EXPECT_EQ(devices[0].serial, "AB12");
    EXPECT_EQ(devices[0].unique_name, "DFK 33GX264 AB12");
    EXPECT_EQ(devices[0].user_id, "mesa");
    EXPECT_EQ(devices[0].version, "2.1");
    EXPECT_EQ(devices[0].interface, "GigEVision");
    EXPECT_EQ(devices[1].index, "1");
    EXPECT_EQ(devices[1].unique_name, "37BUX-CD34");
    EXPECT_EQ(devices[1].interface, "USB3");
    EXPECT_EQ(devices[1].user_id, "");
    // Every object the enumeration took from the SDK went back.
    EXPECT_EQ(sdk.outstanding_objects(), 0);
}

TEST(Ic4NoDevicesMessage, InterfacesAndSearchList) {
    struct Case {
        const char* name;
        json interfaces;
        std::string gentl;
        std::string expected_middle;
    };
    const Case cases[] = {
        {"names joined, blanks trimmed, empty names skipped",
         {" GigEVision ", "", "USB3Vision"},
         "/opt/gentl",
         "Interfaces GenTL: GigEVision, USB3Vision. GENICAM_GENTL64_PATH=/opt/gentl."},
        {"no interfaces, no search list", json::array(), "",
         "Interfaces GenTL: ninguna. GENICAM_GENTL64_PATH=no configurado."},
    };
    SubstituteSdk sdk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.use({{"interfaces", c.interfaces}, {"devices", json::array()}});
        auto lib = sdk.fresh_library();
        ScopedVariable gentl("GENICAM_GENTL64_PATH", c.gentl);
        EXPECT_EQ(ic4_no_devices_message(*lib),
                  "IC4: no se han encontrado camaras. " + c.expected_middle +
                      " Cierra completamente IC Capture antes de abrir la camara. IC Capture 2.5 "
                      "usa el controlador DirectShow antiguo y no confirma que el productor "
                      "GenTL/IC4 este instalado y autorizado por el firewall.");
        EXPECT_EQ(sdk.outstanding_objects(), 0);
    }
}

TEST(Ic4NoDevicesMessage, ARefusedInitialisationStillGivesTheMessage) {
    SubstituteSdk sdk;
    sdk.use({{"init", "refuse"}, {"interfaces", json::array({"GigEVision"})}});
    auto lib = sdk.fresh_library();
    EXPECT_NE(ic4_no_devices_message(*lib).find("Interfaces GenTL: ninguna."), std::string::npos);
}

}  // namespace
}  // namespace camaralumo
