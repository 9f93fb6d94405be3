; The product's installer: the launcher and the shipped plugin into the user's programs folder, without
; administrator rights. The overlay reads its install folder from HKCU\Software\Veskar InstallDir and
; installs the plugin into Mumble from "plugin\VeskarPlugin.dll" on its own.
;
; makensis -DLAUNCHER=<launcher.exe> -DPLUGIN=<VeskarPlugin.dll> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> veskar.nsi
; Silent use: VeskarInstaller.exe /S [/D=<folder>]; uninstall.exe /S removes everything, the settings included.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"

!ifndef VERSION
  !define VERSION "0.0.0"
!endif

Name "Veskar"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Veskar"
InstallDirRegKey HKCU "Software\Veskar" "InstallDir"
BrandingText "Veskar ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veskar"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Veskar"
  SetOutPath "$INSTDIR"
  File "/oname=launcher.exe" "${LAUNCHER}"
  SetOutPath "$INSTDIR\plugin"
  File "/oname=VeskarPlugin.dll" "${PLUGIN}"

  WriteRegStr HKCU "Software\Veskar" "InstallDir" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Veskar.lnk" "$INSTDIR\launcher.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Veskar"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Veskar"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The overlay may still run from the unpack folder; files in use stay until the next start.
  Delete "$INSTDIR\launcher.exe"
  Delete "$INSTDIR\plugin\VeskarPlugin.dll"
  RMDir "$INSTDIR\plugin"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Veskar.lnk"

  ; The settings, talk-time statistics and logs are the user's: asked, kept by default when asked.
  ; A silent uninstall removes them, so that nothing is left behind.
  MessageBox MB_YESNO|MB_ICONQUESTION "Keep your Veskar settings and talk-time statistics?" /SD IDNO IDYES keep_settings
    RMDir /r "$INSTDIR\config"
    RMDir /r "$INSTDIR\logs"
  keep_settings:

  ; What the overlay unpacked and what it put into Mumble's plugin folder.
  RMDir /r "$TEMP\Veskar"
  Delete "$APPDATA\Mumble\Mumble\Plugins\VeskarPlugin.dll"
  Delete "$APPDATA\Mumble\Mumble\Plugins\VeskarPlugin.replaced.dll"

  RMDir "$INSTDIR"
  DeleteRegValue HKCU "Software\Veskar" "InstallDir"
  DeleteRegKey /ifempty HKCU "Software\Veskar"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
