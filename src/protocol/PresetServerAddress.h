#pragma once
#include <string>

// Where the preset server lives, shared by every plug-in instance of the
// process. The address worker writes the address and key; every other worker
// reads copies. One lock guards all of it.
namespace presetservice
{
std::string getServerAddress();
void setServerAddress (const std::string& host);

// The server's RSA public key text; empty until fetched and after a failed fetch.
std::string getServerPublicKey();
void setServerPublicKey (const std::string& keyText);

// The port every server URL uses (a build setting; tests move it at run time).
int getServerPort();
void setServerPort (int port);

// The page that answers the server's host name.
std::string getAddressLookupUrl();
void setAddressLookupUrl (const std::string& url);

// "http://" + address + ":" + port + path, or the empty text while the address is empty.
std::string serverUrl (const std::string& path);

// Back to the build's defaults (address, port, lookup page) with no key.
void resetToBuildDefaults();
} // namespace presetservice
