/**
	DejaVu Sans, cut down to exactly the characters of the speech font's table
	(characters.txt), whose advances the library wraps the lines with.
**/
@:keep
@:build(FontRange.embedTable("DejaVuSans.ttf"))
class SpeechFont extends flash.text.Font {}
