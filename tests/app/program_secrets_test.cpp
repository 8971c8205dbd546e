// No secret in a message, through the real quorvanta executable: every key and
// keyword that can hold a secret (an FTP target's password, the modem string
// that may hold a SIM PIN, the stored database and SSH passwords, the meters'
// access passwords) is given a value of its own, each message that can quote
// it is made to appear (the key given twice, out of range, of a bad form, with
// a control character, after a blank not quoted, starting with "-", in an
// entry that is not of the form, as the folder the CSV file is written to),
// and no byte the program writes (stderr, the log, the status file, any
// other file) holds it, nor a raw control character.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "app/core/password_codec.h"
#include "meter-sim/meter_sim.h"
#include "platform/text.h"
#include "program_harness.h"
#include "support/test_env.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The secrets, upper-cased as the log writes them.
const std::string kSecrets[] = {"FTPSECRET9", "97531", "DBSECRET5", "SSHSECRET3", "8642097"};

struct SecretRun {
    const char* name;
    std::string ini;  // written as c.ini, given with -INI when not empty
    std::vector<std::string> args;
    // Found in stderr, the log and the status file together: the message was made.
    std::string says;
    bool twice = false;  // run again once the first run has ended (a second file of the day)
};

const std::string kMain = "[MAIN]\r\nCONTADORES=101,1,7,\r\n";
const std::vector<std::string> kRead = {"-METERS",    "101-1-7", "-FROM",
                                        "2026/06/10", "-TO",     "2026/06/10"};

std::vector<std::string> withRead(std::vector<std::string> args) {
    args.insert(args.end(), kRead.begin(), kRead.end());
    return args;
}

// A reading from the simulator ("@": its port) that writes meter 101's file.
std::vector<std::string> reading(std::vector<std::string> args) {
    args.insert(args.end(), {"-IP", "127.0.0.1", "-PORT", "@", "-INTERVAL", "D", "-INTERASDUS", "0",
                             "-TIMEOUTASDUS", "2"});
    return withRead(std::move(args));
}

// clang-format off
const SecretRun kRuns[] = {
    {"FtpTargetTwiceInBothForms", kMain + "Tipo_Salida=1\r\nRUTA=user:FtpSecret9@127.0.0.1:21/a/\r\n"
     "RUTA=ftp://user:FtpSecret9@127.0.0.1:21/b/\r\n", {},
     "CLAVE RUTA REPETIDA EN \\[MAIN\\]: \"user:[*]{4}@127.0.0.1:21/a/\" Y \"ftp://user:[*]{4}@127.0.0.1:21/b/\""},
    {"ModemStringTwice", kMain + "MODEM_INIT=AT+CPIN=97531\r\nMODEM_INIT=AT+CPIN=97531;+CSQ\r\n", {},
     "CLAVE MODEM_INIT REPETIDA EN \\[MAIN\\]: \"[*]{4}\" Y \"[*]{4}\""},
    {"DatabasePasswordTwice", kMain + "PASSW=" + EncodePWDEx("DbSecret5") + "\r\npassw=DbSecret5\r\n", {},
     "CLAVE PASSW REPETIDA"},
    {"TunnelPasswordTwice", kMain + "SSH_PASS=" + EncodePWDEx("SshSecret3") + "\r\nSSH_PASS=SshSecret3\r\n", {},
     "CLAVE SSH_PASS REPETIDA"},
    {"MeterListTwice", "[MAIN]\r\nCONTADORES=101,1,8642097,\r\nCONTADORES=102,2,8642097,X\r\n", {},
     "CLAVE CONTADORES REPETIDA"},
    {"MeterPasswordOutOfRange", "[MAIN]\r\nCONTADORES=101,70000,8642097,\r\n", {}, "ENTRADA \"101,70000,[*]{4},\""},
    // A target left in RUTA when the output became a folder.
    {"FtpTargetLeftAsTheFolder", kMain + "Tipo_Salida=0\r\nRUTA=user:FtpSecret9@nohost/x/\r\n",
     {"-IP", "127.0.0.1"}, "ERROR EN LA CARPETA DE SALIDA \"user:[*]{4}@nohost/x/\""},
    {"FtpTargetBadPortWithAControlCharacter", kMain + "Tipo_Salida=1\r\nRUTA=user:FtpSecret9@h\x01:99999/\r\n",
     {"-IP", "127.0.0.1"}, "DESTINO FTP NO VALIDO \\(user:[*]{4}@h\\\\x01:99999/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpTargetEscapedLineBreak", kMain + "Tipo_Salida=1\r\nRUTA=ftp://user:FtpSecret9@127.0.0.1/a%0D%0ADELE%20b/\r\n",
     {"-IP", "127.0.0.1"}, "DESTINO FTP NO VALIDO \\(ftp://user:[*]{4}@127.0.0.1/a%0D%0ADELE%20b/\\): UN ESCAPE % DA UN CARACTER DE CONTROL"},
    {"HostWithAControlCharacter", kMain + "CONEXION=2\r\nHOST=127.0.0.1\x01\r\n", {},
     "ERROR EN EL HOST: \"127.0.0.1\\\\x01\" LLEVA UN CARACTER DE CONTROL"},
    {"DbHostWithAControlCharacter", kMain + "HOST_NAME=db\x01\r\n", {"-IP", "127.0.0.1", "-DB", "."},
     "ERROR EN LA BASE DE DATOS: HOST_NAME: \"db\\\\x01\" LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordBadPort", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftp://user:FtpSecret9@127.0.0.1:0/"}), "DESTINO FTP NO VALIDO"},
    {"FtpKeywordPasswordWithABlank", "", withRead({"-FTP", "user:Pass", "FtpSecret9@127.0.0.1/"}),
     "ARGUMENTO SIN PALABRA CLAVE: \"[*]{4}\""},
    {"ModemKeywordStringWithABlank", "", withRead({"-ANALOG", "555", "-MODEM_INIT", "AT", "+CPIN=97531"}),
     "ARGUMENTO SIN PALABRA CLAVE: \"[*]{4}\""},
    {"MeterKeywordOutOfRange", "", withRead({"-IP", "127.0.0.1", "-METERS", "101-70000-8642097"}),
     "CONTADOR NO VALIDO EN -METERS: \"101-70000-[*]{4}\""},
    {"IpKeywordWithAControlCharacter", "", withRead({"-IP", "127.0.0.1\x02"}),
     "HOST NO VALIDO EN -IP: \"127.0.0.1\\\\x02\" LLEVA UN CARACTER DE CONTROL"},
    {"IpKeywordWithATab", "", withRead({"-IP", "127.0.0.1\t"}),
     "HOST NO VALIDO EN -IP: \"127.0.0.1\\\\x09\" LLEVA UN CARACTER DE CONTROL"},
    // A raw control character in the login or the host: refused before any connection.
    {"FtpKeywordUserWithAControlCharacter", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftp\x01user:FtpSecret9@127.0.0.1/"}),
     "DESTINO FTP NO VALIDO \\(ftp\\\\x01user:[*]{4}@127.0.0.1/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordHostWithAControlCharacter", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftpuser:FtpSecret9@127.0.0.1\x01/"}),
     "DESTINO FTP NO VALIDO \\(ftpuser:[*]{4}@127.0.0.1\\\\x01/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordFolderWithALineBreak", "", withRead({"-IP", "127.0.0.1", "-FTP", "user:FtpSecret9@127.0.0.1/a\r\nDELE b/"}),
     "DESTINO FTP NO VALIDO \\(user:[*]{4}@127.0.0.1/a\\\\x0D\\\\x0ADELE b/\\): LLEVA UN CARACTER DE CONTROL"},
    {"UploadOfAMissingFileWithAControlCharacter", "", {"-DBUPLOAD", "no\x01" "file.csv"},
     "NO EXISTE EL FICHERO [^ ]*no\\\\x01file.csv - IMPOSIBLE SUBIR DATOS A LA BASE"},
    {"UploadOfAMissingFileInAFolderLikeAnFtpTarget", "", {"-DBUPLOAD", "ftpuser:FtpSecret9@h/101.CSV"},
     "NO EXISTE EL FICHERO [^ ]*ftpuser:[*]{4}@h/101.CSV - IMPOSIBLE SUBIR DATOS A LA BASE"},
    // On a GSM link the string is not sent: no line shows it, whichever comes first.
    {"GsmModemString", "", withRead({"-MODEM", "555", "-MODEM_INIT", "AT+CPIN=97531"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :[*]{4}"},
    {"GsmModemStringGivenFirst", "", withRead({"-MODEM_INIT", "AT+CPIN=97531", "-MODEM", "555"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :[*]{4}"},
    // The analog modem is sent its string: its line shows it.
    {"AnalogModemString", "", withRead({"-MODEM_INIT", "AT&F X3", "-ANALOG", "555"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :AT&F X3"},
    // A folder named as an FTP target: the lines naming the file mask it as RUTA's own.
    {"FtpTargetAsTheFolderTwice", "[MAIN]\r\nTipo_Salida=0\r\nRUTA=ftpuser:FtpSecret9@h\r\n",
     reading({}), "SE REEMPLAZA EL FICHERO EXISTENTE DEL MISMO DIA : ftpuser:[*]{4}@h/101_", true},
    {"FolderKeywordFtpTarget", "", reading({"-CSV", "ftpuser:FtpSecret9@h"}),
     "CREADO FICHERO LOCAL DE SALIDA DE DATOS : ftpuser:[*]{4}@h/101_"},
    {"FolderKeywordWithAControlCharacter", "", reading({"-CSV", "o\x01ut"}),
     "CREADO FICHERO LOCAL DE SALIDA DE DATOS : o\\\\x01ut/101_"},
    // Entries that are not of the form: which item is the password cannot be known.
    {"MeterListEntryWithoutItsCode", "[MAIN]\r\nCONTADORES=101,1,7,102,2,8642097,\"\"\r\n", {},
     "ENTRADA \"[*]{4},[*]{4}\" NO ES ENLACE,PUNTO,CONTRASENA,OPC"},
    {"MeterListControlCharacterInThePassword", "[MAIN]\r\nCONTADORES=101,1,864\x01" "2097,\"OPC1\"\r\n",
     {}, "ENTRADA \"[*]{4},[*]{4},[*]{4},[*]{4}\" NO ES ENLACE,PUNTO,CONTRASENA,OPC"},
    {"MeterKeywordEmptyPassword", "", withRead({"-IP", "127.0.0.1", "-METERS", "101-1--8642097"}),
     "CONTADOR NO VALIDO EN -METERS: \"[*]{4}-[*]{4}--[*]{4}\" NO ES"},
    {"MeterKeywordItemAfterABlank", "", withRead({"-IP", "127.0.0.1", "-METERS", "101-1-7 8642097"}),
     "CONTADOR NO VALIDO EN -METERS: \"[*]{4}\" NO ES ENLACE-PUNTO-CONTRASENA"},
    {"MeterKeywordControlCharacterAtTheEnd", "",
     withRead({"-IP", "127.0.0.1", "-METERS", "101-1-8642097\x01"}),
     "CONTADOR NO VALIDO EN -METERS: \"[*]{4}-[*]{4}-[*]{4}\" NO ES"},
    {"MeterKeywordControlCharacterInTheCode", "",
     withRead({"-IP", "127.0.0.1", "-METERS", "101-1-8642097-OP\x01" "C"}),
     "\"101-1-[*]{4}-OP\\\\x01C\": EL CODIGO OPC \"OP\\\\x01C\" LLEVA UN CARACTER DE CONTROL"},
    // A value starting with "-" is taken for a keyword.
    {"ModemKeywordValueLikeAKeyword", "", withRead({"-MODEM_INIT", "-AT+CPIN=97531"}),
     "FALTA EL VALOR DE -MODEM_INIT ANTES DE \"[*]{4}\""},
    {"FtpKeywordValueLikeAKeyword", "", withRead({"-FTP", "-user:FtpSecret9@h/"}),
     "FALTA EL VALOR DE -FTP ANTES DE \"[*]{4}\""},
    {"MeterKeywordValueLikeAKeyword", "", {"-METERS", "-8642097"},
     "FALTA EL VALOR DE -METERS ANTES DE \"[*]{4}\""},
    {"MeterKeywordSecondItemLikeAKeyword", "", {"-METERS", "101-1-7", "-8642097"},
     "PALABRA CLAVE DESCONOCIDA: [*]{4}"},
};
// clang-format on

// Everything the run wrote into its folder: stderr, the log, the status file,
// CSV files; not the configuration file it was given.
std::string writtenBytes(const std::string& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "c.ini" &&
            e.path().filename() != "quorvanta")
            all += test::ReadFile(e.path().string()) + "\n";
    return all;
}

TEST(ProgramSecrets, NoByteWrittenShowsASecretOrARawControlCharacter) {
    sim::SimConfig c;
    c.meters.push_back({101, 1, 7, {}});
    c.replyDelayMs = 2;
    sim::MeterSim sim(c);
    const std::string port = std::to_string(sim.listenTcp());
    const std::string root = test::makeTempDir("program_secrets");
    const auto start = [&](const SecretRun& r) {
        const std::string dir = root + "/" + r.name;
        std::vector<std::string> args = r.args;
        std::replace(args.begin(), args.end(), std::string("@"), port);
        if (!r.ini.empty()) args.insert(args.begin(), {"-INI", "c.ini"});
        // A serial port that is not there: a modem run ends before it dials.
        return std::make_unique<test::Program>(
            test::ProgramCopy(dir), dir, args,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir,
                                     "QUORVANTA_COM_ALIASES=COM1=/nonexistent/tty"},
            dir + "/output.txt");
    };
    std::vector<std::unique_ptr<test::Program>> programs;
    for (const SecretRun& r : kRuns) {
        const std::string dir = root + "/" + r.name;
        fs::create_directory(dir);
        if (!r.ini.empty()) std::ofstream(dir + "/c.ini", std::ios::binary) << r.ini;
        programs.push_back(start(r));
    }
    for (std::size_t n = 0; n < std::size(kRuns); ++n) {
        const SecretRun& r = kRuns[n];
        SCOPED_TRACE(r.name);
        EXPECT_NE(programs[n]->Wait(seconds(240)), std::nullopt);
        if (r.twice) {
            programs[n] = start(r);
            EXPECT_NE(programs[n]->Wait(seconds(240)), std::nullopt);
        }
        const std::string dir = root + "/" + r.name;
        const std::string written = writtenBytes(dir);
        const std::string said = test::ReadFile(dir + "/output.txt") +
                                 test::ReadFile(dir + "/quorvanta.LOG") +
                                 test::ReadFile(dir + "/quorvanta_STATUSLOG.CSV");
        EXPECT_TRUE(std::regex_search(said, std::regex(r.says, std::regex::icase)))
            << r.says << " in:\n"
            << said;
        for (const std::string& secret : kSecrets)
            EXPECT_EQ(UpperAscii(written).find(secret), std::string::npos) << secret << " in:\n"
                                                                           << written;
        EXPECT_EQ(UpperAscii(written).find(UpperAscii(EncodePWDEx("DbSecret5"))),
                  std::string::npos);
        const auto raw = std::find_if(written.begin(), written.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n';
        });
        EXPECT_EQ(raw, written.end()) << "raw control character in:\n" << written;
    }
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace qv
