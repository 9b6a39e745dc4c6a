import "pe"
import "math"
private rule Helper : tag { meta: description = "helper" strings: $a = "helper" wide ascii nocase condition: $a }
global rule Small { condition: filesize < 10MB }
rule Full {
  meta:
    description = "every feature" severity = "high"
  strings:
    $t1 = "cmd.exe" fullword nocase
    $t2 = "secret" xor(1-4)
    $t3 = "This program" base64 base64wide
    $h1 = { 4D 5A [2-4] ( 50 45 | 4E 45 ) ?? ?0 }
    $r1 = /https?:\/\/[a-z0-9.]{3,40}\/x\.php/i
    $ = "anon"
  condition:
    uint16(0) == 0x5a4d and filesize < 2MB and Helper and
    (2 of ($t*) or #h1 > 1 or @r1[1] < 0x100 or !t1 == 7) and
    for any of ($t1, $r1) : ($ in (0..filesize)) and
    for all i in (1..#t2) : (@t2[i] % 2 == 0) and
    pe.number_of_sections > 2 and pe.sections[0].name == ".text" and
    pe.imports("kernel32.dll", "VirtualAlloc") and math.entropy(0, filesize) > 6.5 and
    filename matches /\.exe$/ and not (extension iequals ".dll") and none of ($)
}
