import flash.display.DisplayObjectContainer;

/**
	The menu movie: every menu page of the framework and, in a second instance loaded from the
	same bytes, the layer of pictures mods place on screen.

	The game calls `root.quarn_set`, `root.quarn_hide` and `root.quarn_images`. The document
	class is sealed, so those are methods RootMethods adds to the class it derives from; they
	land here. Either instance builds both views on first use and shows only what it is sent.
**/
class MenuMovie {
	static var menu:MenuView;
	static var images:ImageLayer;
	// The arguments of the page on screen, so that the same page sent again is not drawn again.
	static var shown:Null<Array<Dynamic>>;

	static function main() {
		views(flash.Lib.current);
	}

	public static function set(root:DisplayObjectContainer, title:Dynamic, search:Dynamic, counter:Dynamic, rows:Dynamic, highlighted:Dynamic,
			description:Dynamic, searchLabel:Dynamic, noMatches:Dynamic):Void {
		views(root);
		var arguments:Array<Dynamic> = [title, search, counter, rows, highlighted, description, searchLabel, noMatches];
		if (MenuPage.sameArguments(shown, arguments))
			return;
		menu.show(MenuPage.read(title, search, counter, rows, highlighted, description, searchLabel, noMatches));
		shown = arguments;
	}

	public static function hide(root:DisplayObjectContainer):Void {
		views(root);
		menu.visible = false;
		shown = null;
	}

	public static function setImages(root:DisplayObjectContainer, list:Dynamic):Void {
		views(root);
		images.show(ImageList.read(list));
	}

	// A call may come before the player has run the movie's start-up (it waits for the stage).
	static function views(root:DisplayObjectContainer) {
		if (menu != null)
			return;
		flash.text.Font.registerFont(MenuFont);
		flash.text.Font.registerFont(MenuFontBold);
		images = new ImageLayer();
		menu = new MenuView();
		menu.visible = false;
		root.addChild(images);
		root.addChild(menu);
	}
}
