; The product's installer: the launcher and the shipped plugin into the user's programs folder, without
; administrator rights. The overlay reads its install folder from HKCU\Software\Veskar InstallDir and
; installs the plugin into Mumble from "plugin\VeskarPlugin.dll" on its own.
;
; makensis -DLAUNCHER=<launcher.exe> -DPLUGIN=<VeskarPlugin.dll> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> veskar.nsi
; Silent use: VeskarInstaller.exe /S [/D=<folder>]; uninstall.exe /S removes everything, the settings included.
;
; As the application's self-update runs it, over an existing install:
;   VeskarInstaller.exe /S /WAITPID=<pid> [/WAITLAUNCHER=<pid>] [/RESTART] /D=<install folder>
; It first waits for those processes to end (the running program is never replaced under itself; exit
; code 3 when one is still running after two minutes, nothing touched), installs over the old files and
; leaves "config" and "logs" (settings, talk-time statistics) as they are, updates the Apps entry's
; version, and with /RESTART starts the new version.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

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

; Waits up to two minutes for the process whose id is on the stack; quits with exit code 3 if it is still
; running then. A process already gone (or an id that names nothing) is not waited for.
Function WaitForProcess
  Exch $0
  Push $1
  Push $2
  ; SYNCHRONIZE (0x00100000): enough to wait on it, nothing more.
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r0) p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r1, i 120000) i .r2'
    System::Call 'kernel32::CloseHandle(p r1)'
    ${If} $2 <> 0
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call WaitForProcess
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/WAITLAUNCHER=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call WaitForProcess
  ${EndIf}
FunctionEnd

Section "Veskar"
  SetOutPath "$INSTDIR"
  ; Over an existing install only the program files are replaced: "config" and "logs" stay untouched.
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\launcher.exe"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The update's last step: the new version starts as the player left the old one.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RESTART" $R1
  ${IfNot} ${Errors}
    Exec '"$INSTDIR\launcher.exe"'
  ${EndIf}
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
