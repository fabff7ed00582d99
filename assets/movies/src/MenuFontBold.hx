/** DejaVu Sans Bold over the same characters as MenuFont, for the page title. **/
@:keep
@:build(FontRange.embed("DejaVuSans-Bold.ttf"))
class MenuFontBold extends flash.text.Font {}
