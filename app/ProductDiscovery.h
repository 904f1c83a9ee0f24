#pragma once
// Finding the databases of the installed product when the command line does
// not name both: the product's code in setup.ini beside the executable, the
// folders in the product's registry key or in garnel.ini.

namespace su::app {

// For KRX, PZ and NOL: sets WorkName and TemplateName together from the
// registry key HKEY_CURRENT_USER\Software\Velgor\<product>\MAIN\DIR, or
// leaves both as they were. Reports unexpected errors through ShowError.
void LocateProductDatabases();

// For GARN_EL: the working folder from garnel.ini ([DB] ArcDir, default the
// executable's folder), the template beside the executable.
void LocateGarnelDatabases();

}  // namespace su::app
