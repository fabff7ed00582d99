/** DejaVu Sans Bold over the same characters as SpeechFont, for the speakers' names. **/
@:keep
@:build(FontRange.embedTable("DejaVuSans-Bold.ttf"))
class SpeechFontBold extends flash.text.Font {}
