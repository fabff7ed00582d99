/**
	DejaVu Sans, cut down to the characters the menu can be asked to show: those of the string
	files and the movie's own marks (FontRange).
**/
@:keep
@:build(FontRange.embed("DejaVuSans.ttf"))
class MenuFont extends flash.text.Font {}
