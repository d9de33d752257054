; The setup program of 다보리: a per-user install into a folder of its own.
; Built at release time with Inno Setup 6 from a tree made by scripts/build-windows.sh and
; filled by scripts/fetch-windows-tools.sh, by scripts/build-installer.sh:
;   ISCC.exe /DAppVersion=X.Y.Z /DSourceDir=<the tree's full path> installer\dabori.iss
; The self-update runs it with /SILENT /SUPPRESSMSGBOXES /NORESTART /NOCANCEL /DIR= /LOG=
; and starts the program itself afterwards, so a silent install must not start it.

#ifndef AppVersion
  #error Give the version: /DAppVersion=X.Y.Z
#endif
#ifndef SourceDir
  #define SourceDir "..\build-win"
#endif
; Where the program folder goes; wine cannot resolve {autopf}, so its tests name another.
#ifndef InstallRoot
  #define InstallRoot "{autopf}"
#endif

[Setup]
AppId={{6B1C5E0A-7D2F-4C39-9A51-2E8D4F0B7C13}
AppName=다보리
AppVersion={#AppVersion}
AppVerName=다보리 {#AppVersion}
AppPublisher=다보리
VersionInfoVersion={#AppVersion}
; Per user: no administrator rights, the user's own Programs folder.
PrivilegesRequired=lowest
; /CURRENTUSER and /ALLUSERS on the command line choose.
PrivilegesRequiredOverridesAllowed=commandline
DefaultDirName={#InstallRoot}\Dabori
DisableProgramGroupPage=yes
UsePreviousAppDir=yes
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
; The program uses Windows 10's API level.
MinVersion=10.0
; unins000.exe lies in the program folder; the self-update checks for it there.
Uninstallable=yes
UninstallDisplayIcon={app}\dabori.exe
SetupIconFile={#SourceDir}\_internal\icon.ico
OutputDir={#SourceDir}\installer
OutputBaseFilename=dabori_setup
Compression=lzma2/max
SolidCompression=yes
WizardStyle=modern
; The running program is ended by the hand-off script before a silent install.
CloseApplications=yes
RestartApplications=no

[Languages]
Name: "korean"; MessagesFile: "compiler:Languages\Korean.isl"

[Tasks]
; Unchecked: a silent install (the self-update's) makes no desktop icon.
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"; Flags: unchecked

[Files]
Source: "{#SourceDir}\dabori.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#SourceDir}\dabori.com"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\web\*"; DestDir: "{app}\_internal\web"; Flags: ignoreversion recursesubdirs
Source: "{#SourceDir}\_internal\설명서.html"; DestDir: "{app}\_internal"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\icon.ico"; DestDir: "{app}\_internal"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\bin\yt-dlp.exe"; DestDir: "{app}\_internal\bin"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\bin\ffmpeg.exe"; DestDir: "{app}\_internal\bin"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\bin\ffprobe.exe"; DestDir: "{app}\_internal\bin"; Flags: ignoreversion
Source: "{#SourceDir}\_internal\bin\deno.exe"; DestDir: "{app}\_internal\bin"; Flags: ignoreversion

[InstallDelete]
; Page files of an older release that this one no longer has.
Type: filesandordirs; Name: "{app}\_internal\web"

[UninstallDelete]
; The program folder goes too when an update's install ran over it: that install found the
; folder made already, and its record says nothing of making it.
Type: dirifempty; Name: "{app}"

[Icons]
Name: "{autoprograms}\다보리"; Filename: "{app}\dabori.exe"
Name: "{autodesktop}\다보리"; Filename: "{app}\dabori.exe"; Tasks: desktopicon

[Run]
; Offered on the last page of an interactive install only; never after a silent one.
Filename: "{app}\dabori.exe"; Description: "{cm:LaunchProgram,다보리}"; Flags: nowait postinstall skipifsilent
